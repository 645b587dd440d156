/*
 * Computes and checks the two MACs that end a handshake message, and seals and opens the cookies
 * that the second one depends on. Both ends derive the same two keys from the receiver's public
 * key: the signer from its peer's, the checker from its own. A signer must have signed a message
 * before it can take a reply, because the reply is bound to that message's mac1.
 */
#include "wireguard/cookie.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "wireguard/hash.h"

namespace fernway::wireguard {
namespace {

Hash labelled(const char* label, const Key& key) {
    return hash({ByteView(reinterpret_cast<const std::uint8_t*>(label), std::strlen(label)), key});
}

// The length is compared first because CRYPTO_memcmp reads b.size() bytes from both; its running
// time does not depend on where they differ.
bool equal(ByteView a, const Mac& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), b.size()) == 0;
}

// The message must hold at least 32 bytes, or the subtraction wraps. In one of 148 bytes, mac1
// occupies 116 to 131 and mac2 132 to 147.
ByteView mac1Field(ByteView message) { return message.subspan(message.size() - 32, 16); }
ByteView mac2Field(ByteView message) { return message.subspan(message.size() - 16, 16); }

}  // namespace

MacSigner::MacSigner(const Key& receiverPublic, Duration cookieLifetime)
    : mac1Key(labelled(kLabelMac1, receiverPublic)),
      cookieKey(labelled(kLabelCookie, receiverPublic)),
      lifetime(cookieLifetime) {}

void MacSigner::sign(Bytes& message, Instant now) {
    const Mac mac1 = mac(mac1Key, beforeMac1(message));
    std::copy(mac1.begin(), mac1.end(), message.end() - 32);
    lastMac1 = mac1;
    Mac mac2{};
    // At exactly the lifetime the cookie counts as expired, and mac2 is then written as zeros.
    if (cookie && now - cookieReceived < lifetime) mac2 = mac(*cookie, beforeMac2(message));
    std::copy(mac2.begin(), mac2.end(), message.end() - 16);
}

bool MacSigner::consumeCookieReply(const CookieReply& reply, Instant now) {
    if (!lastMac1) return false;
    Bytes plain;
    // The last mac1 is the associated data, so a reply to an earlier message fails to open once a
    // newer one has been signed.
    if (!xopen(cookieKey, reply.nonce, reply.encryptedCookie, *lastMac1, plain) || plain.size() != 16) return false;
    Mac value{};
    std::copy(plain.begin(), plain.end(), value.begin());
    cookie = value;
    cookieReceived = now;
    return true;
}

MacChecker::MacChecker(const Key& ownPublic, Duration secretLifetime)
    : mac1Key(labelled(kLabelMac1, ownPublic)),
      cookieKey(labelled(kLabelCookie, ownPublic)),
      lifetime(secretLifetime) {}

bool MacChecker::mac1Valid(ByteView message) const {
    return equal(mac1Field(message), mac(mac1Key, beforeMac1(message)));
}

Mac MacChecker::cookieFor(ByteView source, Instant now, const Key& secret) {
    // The passed secret is used just when none is held or the held one has expired; otherwise it
    // is ignored. Cookies are recomputed from the source rather than stored per sender, and
    // replacing the secret invalidates those handed out before.
    if (!cookieSecret || now - secretMade >= lifetime) {
        cookieSecret = secret;
        secretMade = now;
    }
    return mac(*cookieSecret, source);
}

bool MacChecker::mac2Valid(ByteView message, ByteView source, Instant now, const Key& secret) {
    const Mac cookie = cookieFor(source, now, secret);
    return equal(mac2Field(message), mac(cookie, beforeMac2(message)));
}

CookieReply MacChecker::makeReply(ByteView message, std::uint32_t receiver, ByteView source, Instant now,
                                  const Key& secret, const XNonce& nonce) {
    const Mac cookie = cookieFor(source, now, secret);
    CookieReply reply;
    reply.receiver = receiver;
    reply.nonce = nonce;
    Bytes sealed;
    xseal(cookieKey, nonce, cookie, mac1Field(message), sealed);
    // The sealed cookie is 32 bytes, 16 of cookie and 16 of tag, and encryptedCookie must have
    // room for them.
    std::copy(sealed.begin(), sealed.end(), reply.encryptedCookie.begin());
    return reply;
}

}  // namespace fernway::wireguard
