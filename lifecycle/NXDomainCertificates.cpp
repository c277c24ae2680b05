// The domain's certificates: the certificate authority's and the domain's own
// pairs, and the authority record of the Hubnode's own client, made if missing.
#include "lifecycle/NXDomainCertificates.h"
#include "include/NXInstallManagerApi.h"

#include <ctime>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "packages/NXHubnodeCertificates.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/appmodel/NXOrbis.h"
#include "platform/base/CZuError.h"
#include "platform/certs/NXCertLibrary.h"
#include "platform/security/NXCACertificate.h"
#include "platform/security/NXCertificate.h"
#include "platform/security/NxFwCtrlClnt.h"

namespace {

constexpr const char* kFunction = "CreateCACertificate";
// Validity of the Hubnode's certificate authority.
constexpr int kCAValidDays = 365;
constexpr std::time_t kSecondsPerDay = 86400;

std::string formatted(const char* format, int rc)
{
    char text[256];
    StringCbPrintfA(text, sizeof text, format, rc);
    return text;
}

// Reads the four certificate items of the domain in their order. 0 when
// all are there; kItemMissing at the first one that has no row or an empty
// text; the read's own error at the first read that fails otherwise.
constexpr int kItemMissing = -1;
int readItems(NXOrbis& orbis, DBtran* tran)
{
    // Plain calls rather than a table of member-function pointers: an
    // optimised GCC 12 build reads such a pointer's virtual-call branch
    // against the 4-byte object and reports it as an out-of-bounds access.
    std::string caCertificate, caPrivateKey, orbisCertificate, orbisPrivateKey;
    const int results[] = {orbis.get_ca_certificate(caCertificate, tran), orbis.get_ca_rsa_private(caPrivateKey, tran),
                           orbis.get_orbis_certificate(orbisCertificate, tran),
                           orbis.get_orbis_rsa_private(orbisPrivateKey, tran)};
    const std::string* texts[] = {&caCertificate, &caPrivateKey, &orbisCertificate, &orbisPrivateKey};
    for (std::size_t i = 0; i < std::size(results); ++i) {
        if (results[i] == 100 || (results[i] == 0 && texts[i]->empty()))
            return kItemMissing;
        if (results[i] != 0)
            return results[i];
    }
    return 0;
}

// Makes the four items anew and stores them, in their order, up to the first
// that fails.
bool makeItems(std::string& errorText, DBtran* tran)
{
    std::string caCertificate, caPrivateKey, orbisCertificate, orbisPrivateKey;
    CZuError error = cccMakeCerts90(caCertificate, caPrivateKey, orbisCertificate, orbisPrivateKey);
    if (error.IsError()) {
        error.Push(FXCodeLocation(__FILE__, __func__, __LINE__), "Couldn't generate 9.0 Orbis certs");
        errorText = error.AsString();
        return false;
    }
    NXOrbis fresh(NX_LOCAL_ORBIS_ID);
    int rc = fresh.set_ca_certificate(caCertificate, tran);
    if (rc == 0)
        rc = fresh.set_ca_rsa_private(caPrivateKey, tran);
    if (rc == 0)
        rc = fresh.set_orbis_certificate(orbisCertificate, tran);
    if (rc == 0)
        rc = fresh.set_orbis_rsa_private(orbisPrivateKey, tran);
    if (rc != 0) {
        errorText = formatted("Couldn't save 9.0 Orbis certs in the DB: %d", rc);
        return false;
    }
    return true;
}

// Makes the certificate authority of the Hubnode's own client.
bool makeHubnodeAuthority(std::string& errorText, DBtran* tran, NXKelLog& log)
{
    NXClient hubnode(NX_HUBNODE_CLIENT_ID);
    std::string shortName, guid;
    if (hubnode.getShortName(shortName, tran) != 0 || hubnode.getGUIDStr(guid, tran) != 0) {
        errorText = "Couldn't query Hubnode client name and GUID from the DB";
        return false;
    }

    _AppCertificateInfo record;
    record.validFrom = std::time(nullptr);
    record.validTo = record.validFrom + kCAValidDays * kSecondsPerDay;
    record.certType = NX_CERT_TYPE_CA;
    if (int rc = NXCertificate::addCertificate(record, tran)) {
        errorText = formatted("Couldn't insert new certificate record into DB: rc=%d", rc);
        return false;
    }
    // A certificate authority is its own issuer.
    record.authorityId = record.id;
    if (int rc = NXCertificate::setCertificateInfo(record, tran)) {
        errorText = formatted("Couldn't update authority of newly generated CA certificate: rc=%d", rc);
        return false;
    }

    std::string certificate, privateKey;
    CZuError error = cccMakeCACert(shortName, guid, record.id, kCAValidDays, NxFwCtrlClnt::getCertKeyLength(),
                                   certificate, privateKey);
    if (error.IsError()) {
        error.Push(FXCodeLocation(__FILE__, __func__, __LINE__), "Couldn't generate CA cert");
        errorText = error.AsString();
        return false;
    }
    if (int rc = NXCACertificate::addCertificate(record.id, certificate, privateKey, tran)) {
        errorText = formatted("Couldn't insert new CA certificate into DB: rc=%d", rc);
        return false;
    }
    // The certificate library's own copy is a convenience: the database
    // holds the certificate authority whether or not it could be kept there.
    CZuError saved = cccSaveCert(certificate, privateKey);
    if (saved.IsError())
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Couldn't store CA certificate: %s", saved.AsString().c_str());
    return true;
}

} // namespace

extern "C" NX_EXPORT bool CreateCACertificate(int, std::string& errorText, DBtran* tran)
{
    NXKelLog log;
    NXOrbis orbis(NX_LOCAL_ORBIS_ID);
    // One missing item makes all four anew: the domain certificate must be
    // signed by the certificate authority stored beside it. An item that
    // cannot be read fails the call instead: making them anew would replace
    // a certificate authority that may well be there, and every certificate
    // it signed would stop verifying.
    const int present = readItems(orbis, tran);
    if (present != 0 && present != kItemMissing) {
        errorText = formatted("Couldn't read 9.0 Orbis certs from the DB: %d", present);
        return false;
    }
    if (present == kItemMissing && !makeItems(errorText, tran))
        return false;

    // A failed read of the list fails here: it never makes a second
    // certificate authority beside one that could not be read.
    std::vector<_AppCACertificateInfo> authorities;
    if (int rc = NXCACertificate::getCACertificateInfoList(_AppCACertificateInfo{}, authorities, tran)) {
        errorText = formatted("Couldn't read the CA certificate list from the DB: rc=%d", rc);
        return false;
    }
    if (!authorities.empty())
        return true;
    return makeHubnodeAuthority(errorText, tran, log);
}

bool NXCreateDomainCertificates(int previousReleaseId, std::string& errorText, DBtran* tran)
{
    return CreateCACertificate(previousReleaseId, errorText, tran);
}
