#pragma once
// TLS contexts of the install protocol's TCP sessions (OpenSSL).
//
// The serving side presents the domain certificate, which the domain's
// certificate authority signed; its private key comes in the stored form
// (NXCertLibrary.h) and is decrypted only into the context. A client trusts
// only the certificate authorities of a CA file it is given (never the
// system's), and checks that the certificate names the host name or the
// address it connected to (CNxNetwork::ConnectTls). Both sides speak TLS 1.2
// (forward-secret suites only: ECDHE with AES-GCM or ChaCha20-Poly1305) or
// later. Peers on the serving side are not asked for certificates: they
// identify themselves inside the protocol.
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

class NXNetTlsContext {
public:
    // The serving side's context: the certificate (PEM) and its private key
    // (stored form), which must match. Null with `error` when they cannot be
    // used.
    static std::shared_ptr<const NXNetTlsContext> ForServer(const std::string& certificate,
                                                            const std::string& storedPrivateKey, std::string& error);
    // A client's context, trusting the certificate authorities of the PEM
    // file at `caFile`. Null with `error` when the file holds none.
    static std::shared_ptr<const NXNetTlsContext> ForClient(const std::string& caFile, std::string& error);

    ~NXNetTlsContext();
    NXNetTlsContext(const NXNetTlsContext&) = delete;
    NXNetTlsContext& operator=(const NXNetTlsContext&) = delete;

    SSL_CTX* get() const { return m_context; }
    bool isServer() const { return m_server; }

private:
    NXNetTlsContext(SSL_CTX* context, bool server) : m_context(context), m_server(server) {}

    SSL_CTX* m_context;
    bool m_server;
};

typedef struct bio_st BIO;

// A TLS connection's stream over the connected socket `socket` (not owned):
// OpenSSL's socket stream, but writing with send(MSG_NOSIGNAL), so that a
// peer that has gone away fails the write instead of raising SIGPIPE in the
// process. Null when it cannot be made.
BIO* NXNetTlsSocketBio(int socket);

// The text of the thread's last TLS failure (the error queue is emptied);
// `fallback` when there is none.
std::string NXNetTlsErrorText(const std::string& fallback);
