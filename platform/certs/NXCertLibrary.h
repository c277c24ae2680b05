#pragma once
// The certificate library of the Hubnode, on OpenSSL: it makes the domain's
// certificate pairs and certificate authorities, keeps the certificates it
// is asked to save in its own store (a directory), and reads certificates
// and private keys back for the session layer's TLS.
//
// Formats: certificates are PEM text; keys are RSA, signatures SHA-256. A
// private key never leaves this library in clear: it is handed out, taken and
// stored only in the stored form of NXPassword (the PEM text encrypted under
// the domain key, "{NXPW3}..."), so every call that makes or reads a key needs
// the domain key loaded. The clear key text lives only inside a call and is
// wiped before the call returns.
//
// The results are error values: not an error on success; an error with one
// pushed message telling what failed otherwise.
#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/CZuError.h"

// Named operations for the fault-injection hook.
#define NXCERT_OP_MAKE_CERTS "cccMakeCerts90"
#define NXCERT_OP_MAKE_CA_CERT "cccMakeCACert"
#define NXCERT_OP_SAVE_CERT "cccSaveCert"
#define NXCERT_OP_ISSUE_DOMAIN_CERT "cccIssueDomainCert"

// Validity of the domain's certificate authority and of the domain's own
// certificate that cccMakeCerts90 makes, in days.
inline constexpr int NXCERT_DOMAIN_CA_DAYS = 3650;
inline constexpr int NXCERT_DOMAIN_CERT_DAYS = 1825;

// Makes the domain's certificate pairs: a certificate authority (self-signed)
// and the domain's own certificate, signed by it, for the service's TLS
// sessions. The domain certificate names this Hubnode as clients reach it
// (NXGetDomainCertificateNames). Keys have NxFwCtrlClnt::getCertKeyLength
// bits. On error the four texts are left empty.
CZuError cccMakeCerts90(std::string& caCertificate, std::string& caPrivateKey, std::string& orbisCertificate,
                        std::string& orbisPrivateKey);

// Issues a new domain certificate (and key) under the domain's existing
// certificate authority (its PEM certificate and the stored form of its
// key), for the names the domain certificate carries now
// (NXGetDomainCertificateNames): what trusts the CA trusts the new one. On
// error the two texts are left empty.
CZuError cccIssueDomainCert(const std::string& caCertificate, const std::string& caPrivateKey,
                            std::string& orbisCertificate, std::string& orbisPrivateKey);

// Makes a self-signed certificate authority for a client: subject common name
// `shortName`, the client's `guid` as the subject's unique identifier, serial
// number `certificateId`, valid from now for `validDays` days, with a key of
// `keyLength` bits (at least 2048).
CZuError cccMakeCACert(const std::string& shortName, const std::string& guid, unsigned long certificateId,
                       int validDays, int keyLength, std::string& certificate, std::string& privateKey);

// Keeps a certificate and its private key (stored form) in the library's own
// store: the directory NXCertStoreDirectory, as ca-<serial>.crt and
// ca-<serial>.key, each readable by the service's user only, written whole
// or not at all. A certificate of the same serial number is replaced.
CZuError cccSaveCert(const std::string& certificate, const std::string& privateKey);

// The library's own store: [Platform] sCertificateDirectory, default
// <base directory>/certs.
std::string NXCertStoreDirectory();

// Name of the file in that directory that holds the domain's CA certificate
// for installers and nxinstall (written by the host).
inline constexpr const char* NXCERT_DOMAIN_CA_FILE = "domain-ca.pem";

// Writes `text` to `path` with `mode`, whole or not at all (a file written
// beside it and renamed into place).
bool NXCertWriteFile(const std::string& path, const std::string& text, unsigned mode, std::string& error);

// The names that the domain certificate carries, as clients reach the
// service: this Hubnode's host name ([Hubnode] sHostName) and "localhost";
// the loopback addresses 127.0.0.1 and ::1; the TCP listener's address
// ([Network] sTcpAddress) when it is one address, or every address of this
// host's interfaces (link-local ones aside) when it is the wildcard address.
struct NXDomainCertificateNames {
    std::string commonName;
    std::vector<std::string> dnsNames;
    std::vector<std::string> ipAddresses;
};
NXDomainCertificateNames NXGetDomainCertificateNames();

// Whether the certificate `certificatePem` names every host name and
// address of `names`; false with the first one it lacks in `missing`.
bool NXCertNamesAll(const std::string& certificatePem, const NXDomainCertificateNames& names, std::string& missing);

// ---- Reading certificates and keys back
struct NXX509Free {
    void operator()(X509* certificate) const;
};
struct NXEvpPkeyFree {
    void operator()(EVP_PKEY* key) const;
};
using NXX509Ptr = std::unique_ptr<X509, NXX509Free>;
using NXEvpPkeyPtr = std::unique_ptr<EVP_PKEY, NXEvpPkeyFree>;

// The first certificate of the PEM text; null with `error` when there is none.
NXX509Ptr NXCertReadCertificate(const std::string& pem, std::string& error);
// The private key of its stored form; null with `error` when it does not
// decrypt under the domain key or is no key.
NXEvpPkeyPtr NXCertReadPrivateKey(const std::string& stored, std::string& error);
// The PEM text of `key` in stored form (for callers that make keys of their
// own, such as tests); empty with `error` on failure.
std::string NXCertStorePrivateKey(EVP_PKEY* key, std::string& error);
// The PEM text of `certificate`.
std::string NXCertPem(X509* certificate);
