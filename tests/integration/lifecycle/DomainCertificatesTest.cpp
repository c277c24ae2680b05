// The domain's certificates on a real domain database: CreateCACertificate
// makes the four certificate items of domain 2 and the Hubnode's certificate
// authority, keeps what exists, makes all four anew when one is missing (and
// fails when one cannot be read), and fails with its one-line reasons; private keys are stored only encrypted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "include/NXInstallManagerApi.h"
#include "lifecycle/NXDomainCertificates.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXOrbis.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/certs/NXCertLibrary.h"
#include "platform/db/DBtran.h"
#include "platform/security/NXCACertificate.h"
#include "platform/security/NXCertificate.h"
#include "support/NXSecurityTestSupport.h"
#include "support/NxInstallToolRun.h"

namespace {

constexpr const char* kItemColumns[] = {"caCertificate", "caPrivateKey", "orbisCertificate", "orbisPrivateKey"};

class DomainCertificatesTest : public NXSecurityTest {
protected:
    // Runs CreateCACertificate in a transaction that is committed when
    // `commit` (else rolled back); its result, with the reason in `why`.
    bool create(std::string& why, bool commit = true)
    {
        DBtran tran;
        tran.setHint(DB_HINT_WRITE);
        EXPECT_EQ(tran.startTran(), 0);
        const bool made = CreateCACertificate(0, why, &tran);
        EXPECT_EQ(commit ? tran.commitTran() : tran.rollbackTran(), 0);
        return made;
    }
    bool create()
    {
        std::string why;
        const bool made = create(why);
        EXPECT_TRUE(made) << why;
        return made;
    }

    std::array<std::string, 4> items()
    {
        std::array<std::string, 4> found;
        for (std::size_t i = 0; i < found.size(); ++i)
            found[i] = text(std::string("SELECT ") + kItemColumns[i] + " FROM APP_OrbisCertificate WHERE orbisId = 2");
        // The keys, stored and plain, are secrets of the test.
        for (std::size_t key : {1u, 3u})
            if (!found[key].empty()) {
                m_secrets.push_back(found[key]);
                NXPassword cipher;
                std::string plain(8192, '\0');
                unsigned long length = plain.size() - 1;
                if (cipher.decrypt(found[key].c_str(), plain.data(), &length)) {
                    plain.resize(length);
                    m_secrets.push_back(plain);
                }
            }
        return found;
    }

    long long authorities() { return scalar("SELECT count(*) FROM APP_CACertificate"); }

    static NXX509Ptr read(const std::string& pem)
    {
        std::string error;
        NXX509Ptr certificate = NXCertReadCertificate(pem, error);
        EXPECT_TRUE(certificate) << error;
        return certificate;
    }

    // Whether `certificate` verifies against the authority `ca` alone.
    static bool signedBy(X509* certificate, X509* ca)
    {
        std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
        std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                                &X509_STORE_CTX_free);
        X509_STORE_add_cert(store.get(), ca);
        X509_STORE_CTX_init(context.get(), store.get(), certificate, nullptr);
        return X509_verify_cert(context.get()) == 1;
    }
};

TEST_F(DomainCertificatesTest, AFirstCallMakesTheDomainsPairsAndTheHubnodesAuthority)
{
    // The caller's transaction decides: rolled back, nothing stays.
    std::string why;
    ASSERT_TRUE(create(why, false)) << why;
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_OrbisCertificate"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_Certificate"), 0);

    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(create());
    const std::time_t after = std::time(nullptr);

    // The four items: certificates in PEM, keys only in their stored form,
    // the domain certificate signed by the authority beside it and naming
    // this Hubnode as clients reach it.
    const auto made = items();
    for (const std::string& item : made)
        EXPECT_FALSE(item.empty());
    EXPECT_EQ(made[0].rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_EQ(made[1].rfind("{NXPW3}", 0), 0u);
    EXPECT_EQ(made[3].rfind("{NXPW3}", 0), 0u);
    NXX509Ptr ca = read(made[0]);
    NXX509Ptr domain = read(made[2]);
    ASSERT_TRUE(ca && domain);
    EXPECT_TRUE(signedBy(domain.get(), ca.get()));
    EXPECT_EQ(X509_check_host(domain.get(), "hub.example", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(domain.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(domain.get(), "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_ip_asc(domain.get(), "::1", 0), 1);
    EXPECT_EQ(X509_check_host(domain.get(), "other.example", 0, 0, nullptr), 0);
    std::string error;
    EXPECT_TRUE(NXCertReadPrivateKey(made[3], error)) << error;

    // One certificate-authority record, valid for exactly 365 days from the
    // call, naming itself as its authority; its certificate is the Hubnode
    // client's, with the record's id as serial number.
    ASSERT_EQ(authorities(), 1);
    const auto record = rows("SELECT id, certType, validFrom, validTo, authorityId FROM APP_Certificate")[0];
    EXPECT_EQ(record[1], "2");
    EXPECT_EQ(record[4], record[0]) << "its own authority";
    const long long from = std::stoll(record[2]);
    EXPECT_GE(from, before);
    EXPECT_LE(from, after);
    EXPECT_EQ(std::stoll(record[3]) - from, 31536000);
    const std::string caRecord = text("SELECT certificate FROM APP_CACertificate WHERE certificateId = " + record[0]);
    const std::string caKey = text("SELECT privateKey FROM APP_CACertificate WHERE certificateId = " + record[0]);
    m_secrets.push_back(caKey);
    EXPECT_EQ(caKey.rfind("{NXPW3}", 0), 0u);
    NXX509Ptr hubnodeCa = read(caRecord);
    ASSERT_TRUE(hubnodeCa);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(hubnodeCa.get())), std::stol(record[0]));
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(hubnodeCa.get()), NID_commonName, name, sizeof name);
    EXPECT_EQ(std::string(name), text("SELECT name FROM APP_Client WHERE id = 2"));
    EXPECT_TRUE(signedBy(hubnodeCa.get(), hubnodeCa.get())) << "self-signed";

    // The certificate library keeps its copy, the key as stored, private to
    // the service.
    char serial[32];
    std::snprintf(serial, sizeof serial, "%llX", std::stoull(record[0]));
    const std::string stored = m_dir + "/certs/ca-" + (std::strlen(serial) % 2 ? "0" : "") + serial;
    EXPECT_EQ(slurpFile(stored + ".crt"), caRecord);
    EXPECT_EQ(slurpFile(stored + ".key"), caKey);
    struct stat info {};
    ASSERT_EQ(::stat((stored + ".key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DomainCertificatesTest, WhatExistsIsKeptAndNoGeneratorRuns)
{
    ASSERT_TRUE(create());
    const auto made = items();
    // Each generator fails if it is called.
    NxFaultInjection::ScopedArm noPairs(NXCERT_OP_MAKE_CERTS, 1000);
    NxFaultInjection::ScopedArm noAuthority(NXCERT_OP_MAKE_CA_CERT, 1000);
    ASSERT_TRUE(create());
    EXPECT_EQ(items(), made);
    EXPECT_EQ(authorities(), 1);
}

// One missing item (or an empty one, or one whose read fails) makes all four
// anew, not only the missing one; the authority record stays the only one.
TEST_F(DomainCertificatesTest, OneMissingItemMakesAllFourAnew)
{
    const struct {
        const char* name;
        std::string sql;         // what makes the item missing
        const char* failingRead; // or: the read that fails
    } cases[] = {
        {"the CA certificate empty", "UPDATE APP_OrbisCertificate SET caCertificate = ''", nullptr},
        {"the CA key empty", "UPDATE APP_OrbisCertificate SET caPrivateKey = ''", nullptr},
        {"the domain certificate empty", "UPDATE APP_OrbisCertificate SET orbisCertificate = ''", nullptr},
        {"the domain key empty", "UPDATE APP_OrbisCertificate SET orbisPrivateKey = ''", nullptr},
        {"no items at all", "DELETE FROM APP_OrbisCertificate", nullptr},
        {"the domain certificate unreadable", "", NXAM_OP_ORBIS_PREFIX "get_orbis_certificate"},
    };
    ASSERT_TRUE(create());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = items();
        if (!c.sql.empty())
            exec(c.sql);
        if (c.failingRead) {
            // A read that fails is no missing item: the call fails and the
            // items stay as they are.
            NxFaultInjection::arm(c.failingRead, 1000);
            std::string error;
            EXPECT_FALSE(create(error, false));
            NxFaultInjection::disarmAll();
            EXPECT_EQ(error, "Couldn't read 9.0 Orbis certs from the DB: 1000");
            EXPECT_EQ(items(), before);
            continue;
        }
        ASSERT_TRUE(create());
        const auto after = items();
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_FALSE(after[i].empty()) << kItemColumns[i];
            EXPECT_NE(after[i], before[i]) << kItemColumns[i] << " was not made anew";
        }
        NXX509Ptr ca = read(after[0]);
        NXX509Ptr domain = read(after[2]);
        ASSERT_TRUE(ca && domain);
        EXPECT_TRUE(signedBy(domain.get(), ca.get()));
        EXPECT_EQ(authorities(), 1);
    }
}

TEST_F(DomainCertificatesTest, EachFailureStopsWithItsReason)
{
    const struct {
        const char* name;
        const char* operation; // armed with 1000
        bool itemsMade;        // the four items exist before the call
        std::string says;
    } cases[] = {
        {"pairs not made", NXCERT_OP_MAKE_CERTS, false, "Couldn't generate 9.0 Orbis certs"},
        {"an item not stored", NXAM_OP_ORBIS_PREFIX "set_orbis_certificate", false,
         "Couldn't save 9.0 Orbis certs in the DB: 1000"},
        {"the list unreadable", NXSEC_OP_GET_CA_CERTIFICATE_LIST, true,
         "Couldn't read the CA certificate list from the DB: rc=1000"},
        {"no Hubnode client", NXAM_OP_CLIENT_LOOKUP, true, "Couldn't query Hubnode client name and GUID from the DB"},
        {"no record", NXSEC_OP_ADD_CERTIFICATE, true, "Couldn't insert new certificate record into DB: rc=1000"},
        {"no authority set", NXSEC_OP_SET_CERTIFICATE_INFO, true,
         "Couldn't update authority of newly generated CA certificate: rc=1000"},
        {"authority not made", NXCERT_OP_MAKE_CA_CERT, true, "Couldn't generate CA cert"},
        {"authority not stored", NXSEC_OP_ADD_CA_CERTIFICATE, true,
         "Couldn't insert new CA certificate into DB: rc=1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM APP_CACertificate; DELETE FROM APP_Certificate; DELETE FROM APP_OrbisCertificate");
        if (c.itemsMade) {
            std::string items[4];
            ASSERT_FALSE(cccMakeCerts90(items[0], items[1], items[2], items[3]).IsError());
            NXOrbis orbis(2);
            ASSERT_EQ(orbis.set_ca_certificate(items[0], nullptr), 0);
            ASSERT_EQ(orbis.set_ca_rsa_private(items[1], nullptr), 0);
            ASSERT_EQ(orbis.set_orbis_certificate(items[2], nullptr), 0);
            ASSERT_EQ(orbis.set_orbis_rsa_private(items[3], nullptr), 0);
        }
        NxFaultInjection::ScopedArm failing(c.operation, 1000);
        std::string why;
        EXPECT_FALSE(create(why));
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << "one line: " << why;
        // A failure never leaves a certificate authority behind.
        EXPECT_EQ(authorities(), 0);
    }
}

TEST_F(DomainCertificatesTest, AFailingLocalSaveIsLoggedAndTheResultStaysTrue)
{
    NxFaultInjection::ScopedArm failing(NXCERT_OP_SAVE_CERT, 1000);
    ASSERT_TRUE(create());
    EXPECT_EQ(authorities(), 1);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/certs"));
    bool logged = false;
    for (const std::string& line : logLines())
        logged = logged || line.find("Couldn't store CA certificate: injected failure 1000") != std::string::npos;
    EXPECT_TRUE(logged) << logs();
}

// A private key reaches neither the database nor a file in clear: the
// model refuses it, and so does the schema.
TEST_F(DomainCertificatesTest, APrivateKeyIsStoredOnlyInItsStoredForm)
{
    const std::string clear = "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";
    NXOrbis orbis(2);
    EXPECT_EQ(orbis.set_ca_rsa_private(clear, nullptr), NXDB_E_FORMAT);
    EXPECT_EQ(orbis.set_orbis_rsa_private(clear, nullptr), NXDB_E_FORMAT);
    EXPECT_EQ(NXCACertificate::addCertificate(1, "certificate", clear, nullptr), NXDB_E_FORMAT);
    std::string certificate, key;
    ASSERT_FALSE(cccMakeCACert("hubnode", "", 5, 1, 2048, certificate, key).IsError());
    EXPECT_TRUE(cccSaveCert(certificate, clear).IsError());
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_OrbisCertificate"), 0);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/certs"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_options.path.c_str(), &db), SQLITE_OK);
    EXPECT_NE(sqlite3_exec(db, "INSERT INTO APP_OrbisCertificate (orbisId, orbisPrivateKey) VALUES (2, 'clear')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// The domain certificate names the TCP listener's address: one address as
// configured, every address of this host for the wildcard address.
TEST_F(DomainCertificatesTest, TheDomainCertificateNamesTheListenAddresses)
{
    const struct {
        const char* address;
        std::vector<std::string> dns;
        std::vector<std::string> ips;
    } cases[] = {
        {"127.0.0.1", {"hub.example", "localhost"}, {"127.0.0.1", "::1"}},
        {"192.0.2.10", {"hub.example", "localhost"}, {"127.0.0.1", "::1", "192.0.2.10"}},
        {"hub-alias.example", {"hub.example", "localhost", "hub-alias.example"}, {"127.0.0.1", "::1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const std::string config = m_dir + "/names.conf";
        std::ofstream(config) << "[Hubnode]\nsHostName=hub.example\n[Network]\nsTcpAddress=" << c.address << "\n";
        std::string error;
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
        const NXDomainCertificateNames names = NXGetDomainCertificateNames();
        EXPECT_EQ(names.commonName, "hub.example");
        EXPECT_EQ(names.dnsNames, c.dns);
        EXPECT_EQ(names.ipAddresses, c.ips);
    }
    const std::string config = m_dir + "/any.conf";
    std::ofstream(config) << "[Network]\nsTcpAddress=0.0.0.0\n";
    std::string error;
    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    const NXDomainCertificateNames any = NXGetDomainCertificateNames();
    EXPECT_EQ(any.commonName, "localhost");
    EXPECT_EQ(std::count(any.ipAddresses.begin(), any.ipAddresses.end(), "0.0.0.0"), 0);
    EXPECT_GE(any.ipAddresses.size(), 2u) << "the loopback addresses at least";
}

} // namespace
