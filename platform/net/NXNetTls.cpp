// The TLS contexts of the install protocol's TCP sessions on OpenSSL, for the
// serving and the connecting side.
#include "platform/net/NXNetTls.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>

#include "platform/certs/NXCertLibrary.h"

namespace {

// The suites TLS 1.2 may use: ephemeral elliptic-curve key exchange with an
// AEAD cipher only, so that every session has forward secrecy (no plain-RSA
// key exchange, no CBC). TLS 1.3 keeps OpenSSL's own suites, all of which
// have it.
constexpr const char* kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL";

// What both sides share: TLS 1.2 at least with forward-secret suites only, no
// renegotiation, and a peer that ends the connection without saying goodbye
// is taken as having closed it (the protocol's frames tell whether a message
// was cut off).
SSL_CTX* newContext(const SSL_METHOD* method)
{
    SSL_CTX* context = SSL_CTX_new(method);
    if (!context)
        return nullptr;
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

int writeNoSignal(BIO* bio, const char* data, int size)
{
    int fd = -1;
    BIO_get_fd(bio, &fd);
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    BIO_clear_retry_flags(bio);
    if (n <= 0 && BIO_sock_should_retry(static_cast<int>(n)))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int putsNoSignal(BIO* bio, const char* text)
{
    return writeNoSignal(bio, text, static_cast<int>(std::strlen(text)));
}

// The socket stream's methods with the write replaced; made once.
const BIO_METHOD* socketMethod()
{
    static const BIO_METHOD* method = [] {
        const BIO_METHOD* socket = BIO_s_socket();
        BIO_METHOD* made = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
        if (made == nullptr || BIO_meth_set_write(made, writeNoSignal) != 1 ||
            BIO_meth_set_puts(made, putsNoSignal) != 1 || BIO_meth_set_read(made, BIO_meth_get_read(socket)) != 1 ||
            BIO_meth_set_ctrl(made, BIO_meth_get_ctrl(socket)) != 1 ||
            BIO_meth_set_create(made, BIO_meth_get_create(socket)) != 1 ||
            BIO_meth_set_destroy(made, BIO_meth_get_destroy(socket)) != 1) {
            BIO_meth_free(made);
            return static_cast<const BIO_METHOD*>(nullptr);
        }
        return static_cast<const BIO_METHOD*>(made);
    }();
    return method;
}

} // namespace

BIO* NXNetTlsSocketBio(int socket)
{
    const BIO_METHOD* method = socketMethod();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (bio != nullptr)
        BIO_set_fd(bio, socket, BIO_NOCLOSE);
    return bio;
}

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

std::shared_ptr<const NXNetTlsContext>
NXNetTlsContext::ForServer(const std::string& certificate, const std::string& storedPrivateKey, std::string& error)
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
        error =
            "the certificate and its private key cannot be used together: " + NXNetTlsErrorText("they do not match");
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
    if (::access(caFile.c_str(), R_OK) != 0) {
        error = "cannot read the CA certificate file " + caFile + ": " + std::strerror(errno);
        return nullptr;
    }
    if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
        error = "cannot read the CA certificate file " + caFile + ": " + NXNetTlsErrorText("it holds no certificate");
        return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return made;
}
