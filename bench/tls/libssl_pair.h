// OpenSSL's own TLS (libssl) on both ends of an in-memory BIO pair: the reference the engine's
// benchmarks are measured against.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <openssl/ssl.h>

namespace fernway::bench {

struct SslDeleter {
    void operator()(SSL* s) const { SSL_free(s); }
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslDeleter>;

// A TLS 1.3 server context with a fresh P-256 certificate, limited to one suite and X25519.
SslCtxPtr makeServerContext(const std::string& suite);
SslCtxPtr makeClientContext(const std::string& suite);

// A server connection whose network side is a memory BIO pair end the caller drives.
struct MemoryServer {
    SslPtr ssl;
    BIO* network = nullptr;  // write what the client sent, read what the server sends
};
MemoryServer acceptInMemory(SSL_CTX* serverContext);

// Moves everything readable from `from` into `to` (both ends of different BIO pairs).
size_t pump(BIO* from, BIO* to);

// A libssl client and server joined by memory, handshaken.
struct LibsslPair {
    explicit LibsslPair(const std::string& suite);
    SslCtxPtr clientContext, serverContext;
    SslPtr client;
    MemoryServer server;
    BIO* clientNetwork = nullptr;
    bool handshake();
};

}  // namespace fernway::bench
