#pragma once
// Certificates for the tests of encrypted sessions: the domain's pairs as the
// certificate library makes them, and server certificates made to order
// (expired, of another authority, for other names) to show what a client
// refuses. Private keys are in their stored form: a domain key must be
// loaded.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/certs/NXCertLibrary.h"
#include "platform/net/NXNetTls.h"

namespace tlstest {

// A certificate and its private key (stored form).
struct Pair {
    std::string certificate;
    std::string privateKey;
};

// The domain's certificate authority and domain certificate, as made for the
// configuration loaded now (none: localhost and the loopback addresses).
struct Domain {
    Pair authority;
    Pair server;
};

inline Domain makeDomain()
{
    Domain domain;
    CZuError made = cccMakeCerts90(domain.authority.certificate, domain.authority.privateKey, domain.server.certificate,
                                   domain.server.privateKey);
    EXPECT_FALSE(made.IsError()) << made.AsString();
    return domain;
}

// A server certificate for `dnsNames` and `ipAddresses`, valid from
// `fromSeconds` to `toSeconds` from now, signed by `authority` (or by
// itself, as its own authority, when `authority` is null).
inline Pair makeServer(const Pair* authority, const std::vector<std::string>& dnsNames,
                       const std::vector<std::string>& ipAddresses, long fromSeconds, long toSeconds)
{
    Pair made;
    std::string error;
    NXEvpPkeyPtr key(EVP_RSA_gen(2048));
    NXX509Ptr issuer;
    NXEvpPkeyPtr issuerKey;
    if (authority) {
        issuer = NXCertReadCertificate(authority->certificate, error);
        issuerKey = NXCertReadPrivateKey(authority->privateKey, error);
        EXPECT_TRUE(issuer && issuerKey) << error;
        if (!issuer || !issuerKey)
            return made;
    }
    NXX509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), static_cast<long>(std::time(nullptr) & 0xffffff));
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), toSeconds);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("test server"), -1, -1,
                               0);
    X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer.get()) : name);
    std::string alternative;
    for (const std::string& dns : dnsNames)
        alternative += (alternative.empty() ? "" : ",") + ("DNS:" + dns);
    for (const std::string& ip : ipAddresses)
        alternative += (alternative.empty() ? "" : ",") + ("IP:" + ip);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer.get() : certificate.get(), certificate.get(), nullptr, nullptr, 0);
    if (!alternative.empty()) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, alternative.c_str());
        X509_add_ext(certificate.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(certificate.get(), issuer ? issuerKey.get() : key.get(), EVP_sha256());
    made.certificate = NXCertPem(certificate.get());
    made.privateKey = NXCertStorePrivateKey(key.get(), error);
    EXPECT_FALSE(made.privateKey.empty()) << error;
    return made;
}

// The serving side's context of `server`.
inline std::shared_ptr<const NXNetTlsContext> serverContext(const Pair& server)
{
    std::string error;
    auto context = NXNetTlsContext::ForServer(server.certificate, server.privateKey, error);
    EXPECT_TRUE(context) << error;
    return context;
}

// Writes `certificate` to `path` and gives the path.
inline std::string writeCaFile(const std::string& path, const std::string& certificate)
{
    std::ofstream(path) << certificate;
    return path;
}

} // namespace tlstest
