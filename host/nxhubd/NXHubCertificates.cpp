// The domain certificate nxhubd's sessions present and the CA certificate
// clients verify it with, made or reissued before serving.
#include "host/nxhubd/NXHubCertificates.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "include/NXInstallManagerApi.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/appmodel/NXOrbis.h"
#include "platform/certs/NXCertLibrary.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"

namespace {

// The four texts the domain keeps: the CA's certificate and key, and the domain certificate and
// its key. An empty string stands for an item the domain does not have.
struct Items {
    std::string caCertificate;
    std::string caPrivateKey;
    std::string orbisCertificate;
    std::string orbisPrivateKey;

    // Each test adds 1 for a text that is there, so the result runs from 0 to 4: with only the
    // CA's pair stored it is 2.
    int present() const
    {
        return !caCertificate.empty() + !caPrivateKey.empty() + !orbisCertificate.empty() + !orbisPrivateKey.empty();
    }
};

// Reads the items outside of a transaction, so what create() writes shows here only once it is
// committed.
Items readItems()
{
    Items items;
    NXOrbis orbis(NX_LOCAL_ORBIS_ID);
    orbis.get_ca_certificate(items.caCertificate, nullptr);
    orbis.get_ca_rsa_private(items.caPrivateKey, nullptr);
    orbis.get_orbis_certificate(items.orbisCertificate, nullptr);
    orbis.get_orbis_rsa_private(items.orbisPrivateKey, nullptr);
    return items;
}

// True does not promise that certificates exist: a library without the entry point also gives
// true, and the caller counts the items again to find out.
bool create(CZuLibrary& library, std::string& error)
{
    const auto lookup = [&library](const char* name) {
        void* address = nullptr;
        return library.GetAddress(name, address).IsError() ? nullptr : address;
    };
    auto createCertificates = NX_API_ENTRY(lookup, CreateCACertificate);
    if (!createCertificates)
        return true;
    DBtran tran;
    // The hint is set before startTran() so that the transaction begins with it.
    tran.setHint(DB_HINT_WRITE);
    if (int rc = tran.startTran()) {
        error = "cannot make the domain's certificates: " + DBResultText(rc);
        return false;
    }
    std::string why;
    // On failure the rollback drops whatever the library wrote in this transaction, so no partial
    // set stays behind.
    if (!createCertificates(0, why, &tran)) {
        tran.rollbackTran();
        error = "cannot make the domain's certificates: " + why;
        return false;
    }
    if (int rc = tran.commitTran()) {
        error = "cannot make the domain's certificates: " + DBResultText(rc);
        return false;
    }
    return true;
}

// Issues a new domain certificate under the domain's CA and stores it with
// its key in one transaction: the CA's items are not touched, so all four
// stay readable and the CA file stays valid.
bool reissue(Items& items, std::string& error)
{
    std::string certificate, key;
    // Issued before the transaction starts: a failure here has nothing to roll back, and no write
    // transaction is held meanwhile.
    CZuError made = cccIssueDomainCert(items.caCertificate, items.caPrivateKey, certificate, key);
    if (made.IsError()) {
        error = "cannot issue a new domain certificate: " + made.Messages();
        return false;
    }
    DBtran tran;
    tran.setHint(DB_HINT_WRITE);
    NXOrbis orbis(NX_LOCAL_ORBIS_ID);
    // Each step runs only while rc is 0. If storing the certificate fails, the key is not stored
    // and the commit is skipped, so a certificate never lands without its key.
    int rc = tran.startTran();
    if (rc == 0)
        rc = orbis.set_orbis_certificate(certificate, &tran);
    if (rc == 0)
        rc = orbis.set_orbis_rsa_private(key, &tran);
    if (rc == 0)
        rc = tran.commitTran();
    else
        tran.rollbackTran();
    if (rc != 0) {
        error = "cannot store the new domain certificate: " + DBResultText(rc);
        return false;
    }
    // The caller's copy changes only after the commit, so it matches the stored pair.
    items.orbisCertificate = std::move(certificate);
    items.orbisPrivateKey = std::move(key);
    return true;
}

// A file that cannot be opened and an empty one both give an empty text, which the caller takes as
// no CA file written yet.
std::string fileText(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return {};
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

} // namespace

bool NXHubPrepareCertificates(CZuLibrary& library, const NXPlatformSettings& settings,
                              std::shared_ptr<const NXNetTlsContext>& tls, std::string& error,
                              void (*announce)(const char* format, ...))
{
    tls.reset();
    // The directory is the service group's to read (the CA file), its
    // private files each the service's own.
    const std::string directory = settings.certificateDirectory;
    if (::mkdir(directory.c_str(), 0750) == 0) {
        // mkdir's mode is cut by the process's umask: under 077 the directory would get 0700 and
        // shut the group out. A directory that already exists keeps its mode.
        if (::chmod(directory.c_str(), 0750) != 0) {
            error = "cannot set the mode of " + directory + ": " + std::strerror(errno);
            return false;
        }
    } else if (errno != EEXIST) {
        error = "cannot create the certificate directory " + directory + ": " + std::strerror(errno);
        return false;
    }

    // Counted before create(), since afterwards a first start and a repair look the same.
    const int before = readItems().present();
    if (!create(library, error))
        return false;
    Items items = readItems();
    if (items.present() < 4)
        return true;
    // With 3 items before and 4 now this is true; with 0 (a new domain) or 4 (nothing was missing)
    // it is false.
    const bool remade = before > 0 && before < 4;

    const std::string caFile = directory + "/" + NXCERT_DOMAIN_CA_FILE;
    // The host name or a listen address changed since the domain certificate
    // was made: clients reaching the service by the new one would refuse it.
    std::string missing;
    // This comes before the TLS context is made, so that the sessions present the reissued
    // certificate.
    if (!NXCertNamesAll(items.orbisCertificate, NXGetDomainCertificateNames(), missing)) {
        if (!reissue(items, error))
            return false;
        announce("The domain certificate did not name %s; a new one is issued under the domain's CA, which %s "
                 "still holds",
                 missing.c_str(), caFile.c_str());
    }
    const std::string written = fileText(caFile);
    if (written != items.caCertificate) {
        if (!NXCertWriteFile(caFile, items.caCertificate, 0644, error))
            return false;
        // Tested first because the old file usually has text too, and the second message would not
        // tell that installers need the new file.
        if (remade)
            announce("Warning: the domain's certificates were made anew; the CA certificate file %s is rewritten: "
                     "installers given the old file refuse this service until they are given the new one",
                     caFile.c_str());
        else if (!written.empty())
            announce("Warning: the CA certificate file %s did not hold the domain's CA certificate; it is rewritten",
                     caFile.c_str());
        else
            announce("Wrote the domain's CA certificate to %s: installers and nxinstall verify this service "
                     "with it",
                     caFile.c_str());
    }
    tls = NXNetTlsContext::ForServer(items.orbisCertificate, items.orbisPrivateKey, error);
    if (!tls) {
        error = "cannot use the domain certificate: " + error;
        return false;
    }
    return true;
}
