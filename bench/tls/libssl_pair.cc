/*
 * Joins OpenSSL clients and servers through memory BIO pairs, so handshakes and records run
 * without sockets. The context makers fix the suite, the group and TLS 1.3 as the lowest version;
 * acceptInMemory wraps one server connection, and pump carries bytes between network ends.
 * LibsslPair's constructor only wires the two sides, so handshake must succeed before application
 * data can flow.
 */
#include "tls/libssl_pair.h"

#include "support/tls_scripted_server.h"

namespace fernway::bench {
namespace {

constexpr size_t kBioBuffer = 1 << 20;

}  // namespace

SslCtxPtr makeServerContext(const std::string& suite) {
    // Generated on the first call and shared by later contexts, which therefore present the same
    // certificate.
    static const auto id = tls::test::makeIdentity("P-256");
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx.get(), suite.c_str());
    SSL_CTX_set1_groups_list(ctx.get(), "X25519");
    // Without tickets the server sends nothing of its own after the handshake, so later reads meet
    // only application data.
    SSL_CTX_set_num_tickets(ctx.get(), 0);
    const unsigned char* der = id.der.data();
    X509* cert = d2i_X509(nullptr, &der, static_cast<long>(id.der.size()));
    SSL_CTX_use_certificate(ctx.get(), cert);
    // The context took its own reference to the certificate, so this one is given up.
    X509_free(cert);
    SSL_CTX_use_PrivateKey(ctx.get(), id.key.get());
    return ctx;
}

SslCtxPtr makeClientContext(const std::string& suite) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx.get(), suite.c_str());
    SSL_CTX_set1_groups_list(ctx.get(), "X25519");
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    return ctx;
}

MemoryServer acceptInMemory(SSL_CTX* serverContext) {
    MemoryServer s;
    s.ssl.reset(SSL_new(serverContext));
    BIO* internal = nullptr;
    BIO_new_bio_pair(&internal, kBioBuffer, &s.network, kBioBuffer);
    SSL_set_bio(s.ssl.get(), internal, internal);
    SSL_set_accept_state(s.ssl.get());
    return s;
}

size_t pump(BIO* from, BIO* to) {
    static thread_local std::vector<uint8_t> buf(kBioBuffer);
    size_t moved = 0;
    for (;;) {
        const int n = BIO_read(from, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) return moved;
        BIO_write(to, buf.data(), n);
        moved += static_cast<size_t>(n);
    }
}

LibsslPair::LibsslPair(const std::string& suite)
    : clientContext(makeClientContext(suite)), serverContext(makeServerContext(suite)) {
    client.reset(SSL_new(clientContext.get()));
    BIO* internal = nullptr;
    BIO_new_bio_pair(&internal, kBioBuffer, &clientNetwork, kBioBuffer);
    SSL_set_bio(client.get(), internal, internal);
    SSL_set_connect_state(client.get());
    SSL_set_tlsext_host_name(client.get(), "www.example.com");
    server = acceptInMemory(serverContext.get());
}

bool LibsslPair::handshake() {
    // The first round carries the hello and the server's flight; the second carries the client's
    // Finished, after which both calls return 1. The limit ends a handshake that makes no
    // progress.
    for (int round = 0; round < 10; ++round) {
        const int c = SSL_do_handshake(client.get());
        pump(clientNetwork, server.network);
        const int s = SSL_do_handshake(server.ssl.get());
        pump(server.network, clientNetwork);
        if (c == 1 && s == 1) return true;
    }
    return false;
}

}  // namespace fernway::bench
