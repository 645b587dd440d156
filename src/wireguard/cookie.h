// mac1 and mac2 of handshake messages and the cookie replies that feed mac2. The signer is the
// sending side of handshake messages; the checker is the receiving side, which hands out cookies
// when it is under load.
#pragma once

#include <optional>

#include "wireguard/aead.h"
#include "wireguard/bytes.h"
#include "wireguard/messages.h"
#include "wireguard/timers.h"

namespace fernway::wireguard {

inline constexpr char kLabelMac1[] = "mac1----";
inline constexpr char kLabelCookie[] = "cookie--";

class MacSigner {
public:
    MacSigner(const Key& receiverPublic, Duration cookieLifetime);
    // Fills mac1, and mac2 when a cookie younger than its lifetime is held, in a serialized message.
    void sign(Bytes& message, Instant now);
    // Takes the cookie of a reply to our last signed message; false when it does not open.
    bool consumeCookieReply(const CookieReply& reply, Instant now);

private:
    Hash mac1Key;
    Key cookieKey;
    Duration lifetime;
    std::optional<Mac> lastMac1;
    std::optional<Mac> cookie;
    Instant cookieReceived{};
};

class MacChecker {
public:
    MacChecker(const Key& ownPublic, Duration secretLifetime);
    bool mac1Valid(ByteView message) const;
    // `source` is the sender's address as bytes (IP then port); `secret` refreshes the cookie
    // secret when it is older than its lifetime.
    bool mac2Valid(ByteView message, ByteView source, Instant now, const Key& secret);
    CookieReply makeReply(ByteView message, std::uint32_t receiver, ByteView source, Instant now, const Key& secret,
                          const XNonce& nonce);

private:
    Mac cookieFor(ByteView source, Instant now, const Key& secret);

    Hash mac1Key;
    Key cookieKey;
    Duration lifetime;
    std::optional<Key> cookieSecret;
    Instant secretMade{};
};

}  // namespace fernway::wireguard
