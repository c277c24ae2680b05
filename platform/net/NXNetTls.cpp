#include "platform/net/NXNetTls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/certs/NXCertLibrary.h"

namespace {

// What both sides share: TLS 1.2 at least, no renegotiation, and a peer that
// ends the connection without saying goodbye is taken as having closed it
// (the protocol's frames tell whether a message was cut off).
SSL_CTX* newContext(const SSL_METHOD* method)
{
    SSL_CTX* context = SSL_CTX_new(method);
    if (!context)
        return nullptr;
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

} // namespace

std::string NXNetTlsErrorText(const std::string& fallback)
{
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return fallback;
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : fallback;
}

NXNetTlsContext::~NXNetTlsContext()
{
    SSL_CTX_free(m_context);
}

std::shared_ptr<const NXNetTlsContext> NXNetTlsContext::ForServer(const std::string& certificate,
                                                                  const std::string& storedPrivateKey,
                                                                  std::string& error)
{
    NXX509Ptr x509 = NXCertReadCertificate(certificate, error);
    if (!x509)
        return nullptr;
    NXEvpPkeyPtr key = NXCertReadPrivateKey(storedPrivateKey, error);
    if (!key)
        return nullptr;
    SSL_CTX* context = newContext(TLS_server_method());
    if (!context) {
        error = NXNetTlsErrorText("cannot make a TLS context");
        return nullptr;
    }
    std::shared_ptr<const NXNetTlsContext> made(new NXNetTlsContext(context, true));
    if (SSL_CTX_use_certificate(context, x509.get()) != 1 || SSL_CTX_use_PrivateKey(context, key.get()) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        error = "the certificate and its private key cannot be used together: " +
                NXNetTlsErrorText("they do not match");
        return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    return made;
}

std::shared_ptr<const NXNetTlsContext> NXNetTlsContext::ForClient(const std::string& caFile, std::string& error)
{
    SSL_CTX* context = newContext(TLS_client_method());
    if (!context) {
        error = NXNetTlsErrorText("cannot make a TLS context");
        return nullptr;
    }
    std::shared_ptr<const NXNetTlsContext> made(new NXNetTlsContext(context, false));
    // Only the given authorities are trusted: the system's are not loaded.
    if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
        error = "cannot read the CA certificate file " + caFile + ": " +
                NXNetTlsErrorText("it holds no certificate");
        return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return made;
}
