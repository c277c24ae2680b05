// The Hubnode's certificate library on OpenSSL: certificate pairs and
// authorities made, certificates saved in its store and read.
#include "platform/certs/NXCertLibrary.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/security/NXPassword.h"
#include "platform/security/NxFwCtrlClnt.h"

namespace {

// Makes RSA keys and X.509 certificates with OpenSSL and turns them into PEM text and encrypted
// key text. The certificate makers clear their output strings, consult fault injection, then build
// key, name, serial number and certificate, add the extensions and sign last; on failure the
// outputs stay empty. Making a new domain pair and reissuing under an existing authority share one
// issuing routine. Private keys leave only in the form NXPassword encrypts, and reading one back
// reverses that. Saving checks the texts it is given and writes them under a name taken from the
// certificate's serial number.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
struct ExtensionFree {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

// A text that may hold a secret: wiped when it goes.
struct SecretText {
    // Give this its full size before clear text goes in: growing it later could move the text and
    // leave the old bytes unwiped.
    std::string text;
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText()
    {
        // OPENSSL_cleanse is used because a plain memset just before the memory is freed may be
        // optimized away.
        if (!text.empty())
            OPENSSL_cleanse(text.data(), text.size());
    }
};

// The cryptographic library's text of its last failure; its error queue is
// emptied, so that the thread's next call starts clean.
std::string cryptoError()
{
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    // A failure that left nothing in the queue still gets a text, so callers never build a message
    // with an empty reason.
    if (code == 0)
        return "the cryptographic library failed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

CZuError failed(const char* function, int line, const std::string& why)
{
    CZuError error(-1);
    // The reason is passed as an argument and not as the format, since it can contain a path or a
    // name with a percent sign.
    error.Push(FXCodeLocation(__FILE__, function, line), "%s", why.c_str());
    return error;
}

CZuError injected(const char* function, int line, int rc)
{
    // The error code comes out negative whatever was injected: 5 becomes -5, 0 becomes -1 and -3
    // stays -3. The message keeps the injected number.
    CZuError error(rc > 0 ? -rc : (rc == 0 ? -1 : rc));
    error.Push(FXCodeLocation(__FILE__, function, line), "injected failure %d", rc);
    return error;
}

// The PEM text of what `write` puts into a memory buffer.
template <class Write>
std::string pemText(Write write)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // `write` must follow OpenSSL's convention of returning 1 for success; any other result gives
    // an empty text.
    if (!bio || write(bio.get()) != 1)
        return {};
    char* data = nullptr;
    // The pointer refers to memory owned by the BIO, so the text is copied out before the BIO is
    // freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Returns null and sets `error` on failure; on success `error` is left as it was.
NXEvpPkeyPtr makeKey(int bits, std::string& error)
{
    NXEvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
    if (!key)
        error = "cannot make an RSA key of " + std::to_string(bits) + " bits: " + cryptoError();
    return key;
}

// `value` is in OpenSSL's extension syntax, where a leading "critical," sets the critical flag.
// The context supplies both certificates, because "hash" is computed from the subject's public key
// and "keyid:always" is copied from the issuer's key identifier; both must be in place before the
// call. For a self-signed certificate the same object is passed twice.
bool addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy at the end of the list (-1), so the extension made here is still
    // freed here.
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool addNameEntry(X509_NAME* name, const char* field, const std::string& value)
{
    // The -1 and 0 append the entry as a component of its own, so the order of calls is the order
    // in the name.
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
}

// A certificate of `key` for `subject`, valid from now for `days`, with the
// serial number `serial`; issued by `issuer` (null: by itself).
NXX509Ptr newCertificate(EVP_PKEY* key, X509_NAME* subject, X509* issuer, const BIGNUM* serial, int days)
{
    NXX509Ptr certificate(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    // The subject's name stands in as issuer when no issuer is given, which makes the certificate
    // self-issued.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 ||
        !BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get())) ||
        !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
        !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), days, 0, nullptr) ||
        X509_set_pubkey(certificate.get(), key) != 1 || X509_set_subject_name(certificate.get(), subject) != 1 ||
        X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : subject) != 1)
        return nullptr;
    // The certificate is still unsigned: the caller adds the extensions first, because the
    // signature covers them.
    return certificate;
}

// The extensions of a certificate authority.
bool addAuthorityExtensions(X509* certificate)
{
    // With pathlen:0 the authority can sign end certificates, but an authority below it would not
    // validate. The certificate is its own issuer here.
    return addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
           addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign") &&
           addExtension(certificate, certificate, NID_subject_key_identifier, "hash");
}

// A random positive serial number of 127 bits.
BnPtr randomSerial()
{
    BnPtr serial(BN_new());
    // At most 127 bits fit in 16 bytes with the top bit clear, so the encoded integer needs no
    // extra byte to stay positive.
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1)
        return nullptr;
    return serial;
}

// The subject alternative names of the domain certificate, built as values
// (never parsed from a configuration text).
bool addAlternativeNames(X509* certificate, const NXDomainCertificateNames& names)
{
    // The list owns the names pushed onto it and frees them on every return.
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> list(sk_GENERAL_NAME_new_null());
    if (!list)
        return false;
    for (const std::string& dns : names.dnsNames) {
        GENERAL_NAME* name = GENERAL_NAME_new();
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        // Either allocation may have failed; both free functions accept null, so one branch cleans
        // up every case.
        if (!name || !text || ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) != 1) {
            GENERAL_NAME_free(name);
            ASN1_IA5STRING_free(text);
            return false;
        }
        // Ownership of `text` passes to `name` here. From now on freeing `name` frees both, and
        // freeing `text` as well would be a double free.
        GENERAL_NAME_set0_value(name, GEN_DNS, text);
        // The push returns the new element count, or 0 or less on failure. Until it succeeds the
        // name belongs to this function.
        if (sk_GENERAL_NAME_push(list.get(), name) <= 0) {
            GENERAL_NAME_free(name);
            return false;
        }
    }
    for (const std::string& ip : names.ipAddresses) {
        // Turns the address text into its 4 or 16 raw bytes, the form in which a certificate
        // carries an IP address.
        GENERAL_NAME* name = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_IPADD, ip.c_str(), 0);
        if (!name || sk_GENERAL_NAME_push(list.get(), name) <= 0) {
            GENERAL_NAME_free(name);
            return false;
        }
    }
    // The list is encoded into the certificate, not handed over, so it is still freed here.
    // X509V3_ADD_DEFAULT fails if the certificate already has this extension.
    return X509_add1_ext_i2d(certificate, NID_subject_alt_name, list.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

std::string serialHex(X509* certificate)
{
    BnPtr number(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
    // The digits are upper case and come in pairs, so serial number 10 gives "0A". cccSaveCert
    // builds its file names from this text.
    char* hex = number ? BN_bn2hex(number.get()) : nullptr;
    std::string text = hex ? hex : "";
    OPENSSL_free(hex);
    return text;
}

// The numeric form of an IP address text; empty when it is none.
std::string numericAddress(const std::string& text)
{
    // Sized for IPv6, which also holds the 4 bytes of an IPv4 address.
    unsigned char bytes[sizeof(in6_addr)];
    char out[INET6_ADDRSTRLEN];
    // Parsing and printing again gives one spelling per address: "0:0:0:0:0:0:0:1" becomes "::1".
    // Callers can then compare addresses as plain text.
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return inet_ntop(AF_INET, bytes, out, sizeof out) ? out : "";
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return inet_ntop(AF_INET6, bytes, out, sizeof out) ? out : "";
    return {};
}

bool isWildcard(const std::string& numeric)
{
    // Expects the output of numericAddress, where "0::0" has already become "::". An empty text,
    // which stands for a host name, is not a wildcard.
    return numeric == "0.0.0.0" || numeric == "::";
}

// The domain's own certificate for `names`, with a new key of `bits`,
// issued by `ca` (key `caKey`): its PEM text and its key's stored form.
bool issueDomainCertificate(X509* ca, EVP_PKEY* caKey, int bits, const NXDomainCertificateNames& names,
                            std::string& certificatePem, std::string& storedKey, std::string& error)
{
    NXEvpPkeyPtr key = makeKey(bits, error);
    if (!key)
        return false;
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), &X509_NAME_free);
    BnPtr serial = randomSerial();
    NXX509Ptr certificate;
    // If any part is missing, `certificate` stays null and the check below reports the failure.
    if (name && serial && addNameEntry(name.get(), "CN", names.commonName))
        certificate = newCertificate(key.get(), name.get(), ca, serial.get(), NXCERT_DOMAIN_CERT_DAYS);
    // The authority key identifier is copied from `ca`, so issuing fails when the authority has no
    // subject key identifier. Signing comes last because it covers the extensions; X509_sign
    // returns the signature's size, hence the test against 0.
    if (!certificate || !addExtension(certificate.get(), ca, NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(certificate.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !addExtension(certificate.get(), ca, NID_ext_key_usage, "serverAuth") ||
        !addExtension(certificate.get(), ca, NID_subject_key_identifier, "hash") ||
        !addExtension(certificate.get(), ca, NID_authority_key_identifier, "keyid:always") ||
        !addAlternativeNames(certificate.get(), names) || X509_sign(certificate.get(), caKey, EVP_sha256()) <= 0) {
        error = "cannot make the domain certificate: " + cryptoError();
        return false;
    }
    certificatePem = NXCertPem(certificate.get());
    storedKey = NXCertStorePrivateKey(key.get(), error);
    // Storing the key sets `error` itself when it fails, while NXCertPem only returns an empty
    // text, so the general message fills that gap.
    if (certificatePem.empty() || storedKey.empty()) {
        if (error.empty())
            error = "cannot write the certificates";
        // Both texts are cleared together, so a caller never receives a certificate without its
        // key or the reverse.
        certificatePem.clear();
        storedKey.clear();
        return false;
    }
    return true;
}

} // namespace

void NXX509Free::operator()(X509* certificate) const
{
    X509_free(certificate);
}

// Drops one reference. A certificate made with X509_set_pubkey holds its own, so it remains usable
// after this key pointer is gone.
void NXEvpPkeyFree::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

// Writes to a temporary file beside the target and renames it over the target at the end, so a
// reader opening `path` finds the old content or the complete new one. On failure the temporary
// file is removed and an existing target keeps its content.
bool NXCertWriteFile(const std::string& path, const std::string& text, unsigned mode, std::string& error)
{
    // mkstemp replaces the six X's in place, so this string then holds the real file name. Being
    // in the target's directory keeps the rename within one file system.
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Sets the exact mode, unaffected by the umask, before any byte of the text is written.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    // A write may take only part of the text: if 1000 of 1700 bytes are accepted, the next round
    // writes the remaining 700. An interrupted call is repeated, and a result of 0 counts as
    // failure, so the loop cannot spin.
    for (std::string_view left = text; ok && !left.empty();) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            left.remove_prefix(static_cast<std::size_t>(n));
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on a file whose content was never stored.
    ok = ok && ::fsync(fd) == 0;
    // The message is built before the close, which could change errno.
    if (!ok)
        error = "cannot write " + path + ": " + std::strerror(errno);
    ::close(fd);
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

std::string NXCertStoreDirectory()
{
    return NXPlatformInfo::GetPlatformSettings().certificateDirectory;
}

NXDomainCertificateNames NXGetDomainCertificateNames()
{
    NXDomainCertificateNames names;
    auto addDns = [&names](const std::string& name) {
        // DNS names ignore case, so "Node1" and "node1" count as one and the first spelling is
        // kept.
        const auto same = [&name](const std::string& known) { return strcasecmp(known.c_str(), name.c_str()) == 0; };
        if (!name.empty() && std::none_of(names.dnsNames.begin(), names.dnsNames.end(), same))
            names.dnsNames.push_back(name);
    };
    auto addIp = [&names](const std::string& numeric) {
        if (!numeric.empty() &&
            std::find(names.ipAddresses.begin(), names.ipAddresses.end(), numeric) == names.ipAddresses.end())
            names.ipAddresses.push_back(numeric);
    };
    // A name or an address, each where it belongs.
    auto add = [&](const std::string& text) {
        // A host configured by its address must go among the IP entries, because clients match
        // addresses against those and not against DNS names.
        const std::string numeric = numericAddress(text);
        if (numeric.empty())
            addDns(text);
        else
            addIp(numeric);
    };

    const std::string host = NXPI_PlatformBase::getHubnodeHostHostName();
    // The common name falls back to "localhost", so the certificate's subject is not empty when
    // the host name is unknown.
    names.commonName = host.empty() ? "localhost" : host;
    add(host);
    addDns("localhost");
    addIp("127.0.0.1");
    addIp("::1");

    std::string listen = NXNetSettings{}.tcpAddress;
    NXPlatformInfo::getString("Network", "sTcpAddress", listen);
    const std::string numeric = numericAddress(listen);
    // A specific listen address adds just itself. A host name also comes here, since its numeric
    // form is empty, and add() files it as a DNS name.
    if (!isWildcard(numeric)) {
        add(listen);
        return names;
    }
    // The wildcard address: clients reach the service at any address of
    // this host. A link-local address is of one link only, and is left out.
    ifaddrs* interfaces = nullptr;
    // Failing to list the interfaces is not an error: the host name and loopback entries gathered
    // above are still returned.
    if (::getifaddrs(&interfaces) != 0)
        return names;
    for (ifaddrs* at = interfaces; at != nullptr; at = at->ifa_next) {
        // getifaddrs also lists interfaces without an address, which have a null pointer here.
        if (at->ifa_addr == nullptr)
            continue;
        char out[INET6_ADDRSTRLEN];
        if (at->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
            // Loopback addresses turn up in this list again; addIp drops them because inet_ntop
            // yields the same spelling.
            if (inet_ntop(AF_INET, &address->sin_addr, out, sizeof out))
                addIp(out);
        } else if (at->ifa_addr->sa_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(at->ifa_addr);
            if (!IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr) &&
                inet_ntop(AF_INET6, &address->sin6_addr, out, sizeof out))
                addIp(out);
        }
    }
    ::freeifaddrs(interfaces);
    return names;
}

NXX509Ptr NXCertReadCertificate(const std::string& pem, std::string& error)
{
    // The BIO reads the caller's string in place, so `pem` must stay unchanged until parsing is
    // done. Only the first certificate in the text is read.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    NXX509Ptr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate)
        error = "no certificate: " + cryptoError();
    return certificate;
}

NXEvpPkeyPtr NXCertReadPrivateKey(const std::string& stored, std::string& error)
{
    NXPassword cipher(0);
    unsigned long length = 0;
    SecretText plain;
    // The first decrypt call has no buffer and only obtains the length; the second, below, writes
    // the clear text. Text without the stored-form marker is refused before the cipher sees it.
    if (!stored.starts_with("{NXPW") || !cipher.decrypt(stored.c_str(), nullptr, &length)) {
        error = "the private key does not decrypt under the domain key";
        return nullptr;
    }
    // Allocated once at full size, with one byte more than the reported length, so the clear text
    // is never moved to another buffer.
    plain.text.assign(length + 1, '\0');
    if (!cipher.decrypt(stored.c_str(), plain.text.data(), &length)) {
        error = "the private key does not decrypt under the domain key";
        return nullptr;
    }
    // Reads the clear text in place. `plain` is declared earlier and so is destroyed, and wiped,
    // after the BIO is gone.
    BioPtr bio(BIO_new_mem_buf(plain.text.data(), static_cast<int>(length)));
    NXEvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        error = "the private key cannot be read: " + cryptoError();
    return key;
}

std::string NXCertStorePrivateKey(EVP_PKEY* key, std::string& error)
{
    // The clear text is written into memory that is wiped when it is freed,
    // and terminated there for the cipher.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    // Writing "" with length 1 appends the terminating zero byte, which PEM output does not
    // include but the cipher needs to find the end of the text.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        BIO_write(bio.get(), "", 1) != 1) {
        error = "the private key cannot be written: " + cryptoError();
        return {};
    }
    char* plain = nullptr;
    // `plain` points into the BIO's own memory, so the BIO must live until both encrypt calls are
    // finished.
    BIO_get_mem_data(bio.get(), &plain);
    NXPassword cipher(0);
    unsigned long length = 0;
    std::string stored;
    // As in decryption, the first call obtains the length and the second fills the buffer. The
    // extra byte allocated for it is cut off again by the resize.
    if (cipher.encrypt(plain, nullptr, &length)) {
        stored.assign(length + 1, '\0');
        if (cipher.encrypt(plain, stored.data(), &length)) {
            stored.resize(length);
            return stored;
        }
    }
    // A missing domain key gets its own message, because loading the key cures it while other
    // cipher failures need a different remedy.
    error = cipher.getLastError() == NXPW_E_NO_KEY ? "no domain key is loaded to encrypt the private key"
                                                   : "the private key cannot be encrypted";
    return {};
}

// Returns an empty text when encoding fails; callers test for that before they hand the
// certificate on.
std::string NXCertPem(X509* certificate)
{
    return pemText([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

// Makes a new self-signed authority and a domain certificate signed by it. The results are
// gathered in local strings and moved out after the last step that can fail, so the caller gets
// all four texts or four empty ones.
CZuError cccMakeCerts90(std::string& caCertificate, std::string& caPrivateKey, std::string& orbisCertificate,
                        std::string& orbisPrivateKey)
{
    caCertificate.clear();
    caPrivateKey.clear();
    orbisCertificate.clear();
    orbisPrivateKey.clear();
    if (int rc = NxFaultInjection::check(NXCERT_OP_MAKE_CERTS))
        return injected(__func__, __LINE__, rc);
    // One key length serves both the authority's key and the domain's key.
    const int bits = NxFwCtrlClnt::getCertKeyLength();
    const NXDomainCertificateNames names = NXGetDomainCertificateNames();
    std::string error;

    // The certificate authority.
    NXEvpPkeyPtr caKey = makeKey(bits, error);
    if (!caKey)
        return failed(__func__, __LINE__, error);
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> caName(X509_NAME_new(), &X509_NAME_free);
    BnPtr caSerial = randomSerial();
    NXX509Ptr ca;
    if (caName && caSerial && addNameEntry(caName.get(), "CN", "Domain certificate authority of " + names.commonName))
        ca = newCertificate(caKey.get(), caName.get(), nullptr, caSerial.get(), NXCERT_DOMAIN_CA_DAYS);
    // The null issuer above and signing with its own key make this authority a root. It must be
    // complete before the domain certificate is issued, which copies its name and key identifier.
    if (!ca || !addAuthorityExtensions(ca.get()) || X509_sign(ca.get(), caKey.get(), EVP_sha256()) <= 0)
        return failed(__func__, __LINE__, "cannot make the domain's certificate authority: " + cryptoError());

    // The domain's own certificate, signed by it.
    std::string certificate, key;
    if (!issueDomainCertificate(ca.get(), caKey.get(), bits, names, certificate, key, error))
        return failed(__func__, __LINE__, error);
    std::string caPem = NXCertPem(ca.get()), caStored = NXCertStorePrivateKey(caKey.get(), error);
    if (caPem.empty() || caStored.empty())
        return failed(__func__, __LINE__, error.empty() ? "cannot write the certificates" : error);
    caCertificate = std::move(caPem);
    caPrivateKey = std::move(caStored);
    orbisCertificate = std::move(certificate);
    orbisPrivateKey = std::move(key);
    return CZuError::Success();
}

// Issues a new domain certificate and key under an existing authority, so clients that trust the
// authority need no change. The output strings must not be the same objects as the inputs, because
// they are cleared before the inputs are read.
CZuError cccIssueDomainCert(const std::string& caCertificate, const std::string& caPrivateKey,
                            std::string& orbisCertificate, std::string& orbisPrivateKey)
{
    orbisCertificate.clear();
    orbisPrivateKey.clear();
    if (int rc = NxFaultInjection::check(NXCERT_OP_ISSUE_DOMAIN_CERT))
        return injected(__func__, __LINE__, rc);
    std::string error;
    NXX509Ptr ca = NXCertReadCertificate(caCertificate, error);
    NXEvpPkeyPtr caKey;
    // The key is decrypted only after the certificate has been read, so `error` describes the
    // first failure.
    if (ca)
        caKey = NXCertReadPrivateKey(caPrivateKey, error);
    if (!ca || !caKey)
        return failed(__func__, __LINE__, "cannot use the domain's certificate authority: " + error);
    // Signing with the wrong key would still succeed, but the result would not verify against the
    // authority's certificate.
    if (X509_check_private_key(ca.get(), caKey.get()) != 1)
        return failed(__func__, __LINE__, "the domain's CA certificate and its private key do not match");
    // Names and key length are collected at this moment, so a reissued certificate picks up a
    // changed host name or address.
    if (!issueDomainCertificate(ca.get(), caKey.get(), NxFwCtrlClnt::getCertKeyLength(), NXGetDomainCertificateNames(),
                                orbisCertificate, orbisPrivateKey, error))
        return failed(__func__, __LINE__, error);
    return CZuError::Success();
}

// Tells whether a certificate covers every DNS name and address in `names`, and puts the first one
// it lacks into `missing`. Empty lists are covered by any readable certificate. The common name is
// not checked separately.
bool NXCertNamesAll(const std::string& certificatePem, const NXDomainCertificateNames& names, std::string& missing)
{
    missing.clear();
    std::string error;
    NXX509Ptr certificate = NXCertReadCertificate(certificatePem, error);
    if (!certificate) {
        missing = "no readable certificate";
        return false;
    }
    // The flag accepts a wildcard only as a whole label: "*.example.org" can match,
    // "www*.example.org" cannot. The check returns 1 for a match, and an internal error counts as
    // missing too.
    for (const std::string& dns : names.dnsNames)
        if (X509_check_host(certificate.get(), dns.c_str(), dns.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                            nullptr) != 1) {
            missing = dns;
            return false;
        }
    for (const std::string& ip : names.ipAddresses)
        if (X509_check_ip_asc(certificate.get(), ip.c_str(), 0) != 1) {
            missing = ip;
            return false;
        }
    return true;
}

// Makes a self-signed authority for one named owner. The arguments are checked before the key is
// made, as generating an RSA key is the slow step.
CZuError cccMakeCACert(const std::string& shortName, const std::string& guid, unsigned long certificateId,
                       int validDays, int keyLength, std::string& certificate, std::string& privateKey)
{
    certificate.clear();
    privateKey.clear();
    if (int rc = NxFaultInjection::check(NXCERT_OP_MAKE_CA_CERT))
        return injected(__func__, __LINE__, rc);
    if (shortName.empty())
        return failed(__func__, __LINE__, "a certificate authority needs a name");
    if (validDays <= 0)
        return failed(__func__, __LINE__,
                      "a certificate authority valid for " + std::to_string(validDays) + " days is not made");
    if (keyLength < 2048)
        return failed(__func__, __LINE__, "a key of " + std::to_string(keyLength) + " bits is too weak");
    std::string error;
    NXEvpPkeyPtr key = makeKey(keyLength, error);
    if (!key)
        return failed(__func__, __LINE__, error);
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), &X509_NAME_free);
    BnPtr serial(BN_new());
    NXX509Ptr made;
    // The serial number is the caller's id, not a random one, and it decides the file name in
    // cccSaveCert: id 10 is saved under "ca-0A". The UID entry is added only when there is a guid.
    if (name && serial && BN_set_word(serial.get(), certificateId) == 1 && addNameEntry(name.get(), "CN", shortName) &&
        (guid.empty() || addNameEntry(name.get(), "UID", guid)))
        made = newCertificate(key.get(), name.get(), nullptr, serial.get(), validDays);
    if (!made || !addAuthorityExtensions(made.get()) || X509_sign(made.get(), key.get(), EVP_sha256()) <= 0)
        return failed(__func__, __LINE__,
                      "cannot make the certificate authority of " + shortName + ": " + cryptoError());
    std::string pem = NXCertPem(made.get());
    std::string stored = NXCertStorePrivateKey(key.get(), error);
    if (pem.empty() || stored.empty())
        return failed(__func__, __LINE__, error.empty() ? "cannot write the certificate" : error);
    certificate = std::move(pem);
    privateKey = std::move(stored);
    return CZuError::Success();
}

CZuError cccSaveCert(const std::string& certificate, const std::string& privateKey)
{
    if (int rc = NxFaultInjection::check(NXCERT_OP_SAVE_CERT))
        return injected(__func__, __LINE__, rc);
    std::string error;
    // Parsing rejects unreadable text and supplies the serial number; the files receive the
    // caller's text as given, not a new encoding.
    NXX509Ptr read = NXCertReadCertificate(certificate, error);
    if (!read)
        return failed(__func__, __LINE__, error);
    // Only the stored form of a key is ever written to a file.
    if (!privateKey.starts_with("{NXPW3}") && !privateKey.starts_with("{NXPW8}"))
        return failed(__func__, __LINE__, "the private key is not in its stored form; it is not saved");
    const std::string directory = NXCertStoreDirectory();
    // An existing directory is accepted as it is. Only the last path component is created, so its
    // parent must exist.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return failed(__func__, __LINE__,
                      "cannot create the certificate store " + directory + ": " + std::strerror(errno));
    // The serial number alone names the files, so saving another certificate with the same number
    // replaces the earlier pair.
    const std::string base = directory + "/ca-" + serialHex(read.get());
    // The key is written first, so a new .crt file appears only once its key is in place. If the
    // second write fails, the key file stays behind.
    if (!NXCertWriteFile(base + ".key", privateKey, 0600, error) ||
        !NXCertWriteFile(base + ".crt", certificate, 0600, error))
        return failed(__func__, __LINE__, error);
    return CZuError::Success();
}
