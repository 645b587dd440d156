/*
 * Puts the proof request into a ClientHello and prepares the check of the answer. requestProof
 * validates the key size and calls sealSessionId, which agrees a secret, derives the auth key and
 * writes the sealed note into the hello. installOn then hands that key to the connection, to test
 * the server's leaf certificate.
 */
#include "reality/session_id.h"

#include <algorithm>
#include <vector>

#include <openssl/crypto.h>

#include "reality/key_proof.h"
#include "tls/key_exchange.h"

namespace fernway::reality {

// Brace initialisation rejects a constant that does not fit a byte, so a version part above 255
// fails to compile.
const std::array<uint8_t, 3> kClientVersion{FERNWAY_VERSION_MAJOR, FERNWAY_VERSION_MINOR, FERNWAY_VERSION_PATCH};

base::Result<tls::Secret> sealSessionId(tls::ClientHelloBuilder& hello, std::span<const uint8_t, 32> serverPublicKey,
                                        std::span<const uint8_t> shortId, std::chrono::system_clock::time_point now) {
    auto shortIdBytes = paddedShortId(shortId);
    if (!shortIdBytes) return shortIdBytes.error();
    auto message = hello.first();
    if (!message) return message.error();
    // With a hybrid share beside it, the X25519 share of its own is the one that counts.
    const tls::KeyShare* share = hello.keyShare(tls::group::x25519);
    if (share == nullptr) return base::errorf("the hello offers no X25519 key share (TLS 1.2 only)");
    auto shared = share->agree(serverPublicKey);
    if (!shared) return base::wrapf(shared.error(), "the configured public key");
    const auto& random = hello.offer().random;
    auto authKey = deriveAuthKey(*shared, random);
    // Wiped before the result is checked, so the shared secret is cleared whether or not the
    // derivation succeeded.
    OPENSSL_cleanse(shared->data(), shared->size());
    if (!authKey) return authKey.error();

    SessionNote note;
    note.version = kClientVersion;
    // Whole seconds, kept modulo 2^32.
    note.unixTime =
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    note.shortId = *shortIdBytes;
    // The seal authenticates the message with this field zeroed, since the id cannot cover itself.
    // Changing any other byte of the hello after sealing would make openNote fail.
    std::fill_n(message->begin() + tls::kSessionIdOffset, kSessionIdSize, 0);
    auto sealed = sealNote(*authKey, random, *message, note);
    if (!sealed) return sealed.error();
    if (auto set = hello.setSessionId(*sealed); !set) return set.error();
    return *authKey;
}

void ProofRequest::installOn(tls::ClientConnection& connection) const {
    if (!authKey) return;
    // The callback keeps its own copy of the key, so the request need not outlive the handshake.
    connection.setLeafAuthenticator([key = *authKey](std::span<const uint8_t> leafDer) {
        return certificateProvesKey(leafDer, key);
    });
}

ProofRequest requestProof(tls::ClientHelloBuilder& hello, std::span<const uint8_t> serverPublicKey,
                          std::span<const uint8_t> shortId, std::chrono::system_clock::time_point now) {
    ProofRequest request;
    // This must precede first<32>(), which requires at least 32 bytes.
    if (serverPublicKey.size() != 32) {
        request.unavailable = "no 32-byte public key is configured";
        return request;
    }
    auto sealed = sealSessionId(hello, serverPublicKey.first<32>(), shortId, now);
    if (sealed)
        request.authKey = std::move(*sealed);
    else
        request.unavailable = sealed.error().text();
    return request;
}

}  // namespace fernway::reality
