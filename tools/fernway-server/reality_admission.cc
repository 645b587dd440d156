/*
 * Decides whether a ClientHello proves knowledge of the server's public key, in a chain where each
 * step needs the one before: the X25519 agreement gives the auth key, that key opens the session
 * id, and the short id and time found inside are then checked. A failure at any step ends the
 * chain with a reason.
 */
#include "reality_admission.h"

#include <algorithm>
#include <vector>

#include <openssl/crypto.h>

#include "reality/key_proof.h"
#include "tls/key_exchange.h"

namespace fernway::server {

base::Result<Admission> admit(const ClientHelloView& hello, const RealityKeys& keys,
                              std::chrono::system_clock::time_point now) {
    if (!hello.offersTls13) return base::errorf("it does not offer TLS 1.3");
    if (hello.sessionId.size() != reality::kSessionIdSize)
        return base::errorf("its session id has {} bytes", hello.sessionId.size());
    if (hello.x25519Key.empty()) return base::errorf("it sends no X25519 key share");
    auto ours = tls::KeyShare::fromX25519PrivateKey(keys.privateKey);
    if (!ours) return ours.error();
    auto shared = ours->agree(hello.x25519Key);
    if (!shared) return base::wrapf(shared.error(), "its key share");
    auto authKey = reality::deriveAuthKey(*shared, hello.random);
    // Wiped before authKey is checked, so the raw secret is cleared on the failure path too.
    OPENSSL_cleanse(shared->data(), shared->size());
    if (!authKey) return authKey.error();

    std::vector<std::uint8_t> unsealed(hello.message.begin(), hello.message.end());
    // The session id must be a view into message, or this offset means nothing. The note is opened
    // against the hello with the id's own bytes set to zero, since a sealed value cannot cover
    // itself.
    const auto idAt = static_cast<std::size_t>(hello.sessionId.data() - hello.message.data());
    std::fill_n(unsealed.begin() + idAt, reality::kSessionIdSize, 0);
    auto note = reality::openNote(*authKey, hello.random, unsealed, hello.sessionId.first<reality::kSessionIdSize>());
    if (!note) return note.error();
    // All 8 bytes are compared, so a short id given as "ab" matches only ab followed by seven zero
    // bytes.
    if (std::find(keys.shortIds.begin(), keys.shortIds.end(), note->shortId) == keys.shortIds.end())
        return base::errorf("its short id is not one of ours");
    const auto sent = std::chrono::seconds(note->unixTime);
    const auto clock = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
    if (sent > clock + keys.maxTimeDiff || sent < clock - keys.maxTimeDiff)
        return base::errorf("its clock is {} s off", (sent - clock).count());
    return Admission{std::move(*authKey), note->version};
}

}  // namespace fernway::server
