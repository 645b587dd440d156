// The server's answer to our ClientHello: version and suite negotiation, the HelloRetryRequest,
// and the key exchange of a TLS 1.3 ServerHello.
#include <algorithm>

#include <openssl/crypto.h>

#include "tls/alert.h"
#include "tls/client_connection.h"
#include "tls/codec.h"
#include "tls/offer_check.h"

namespace fernway::tls {
namespace {

// Used for error texts only. A value outside the list is printed in hex, so 0x0305 gives "version
// 0x0305".
std::string versionName(uint16_t v) {
    switch (v) {
    case 0x0300: return "SSL 3.0 (0x0300)";
    case 0x0301: return "TLS 1.0 (0x0301)";
    case 0x0302: return "TLS 1.1 (0x0302)";
    case kTls12: return "TLS 1.2 (0x0303)";
    case kTls13: return "TLS 1.3 (0x0304)";
    }
    return fmt::format("version 0x{:04x}", v);
}

// In a server's message the extension holds a single version, not a list: the bytes 03 04 give
// 0x0304, and a third byte makes it malformed.
base::Result<uint16_t> selectedVersion(const Extension& e) {
    Reader r(e.data);
    uint16_t v = 0;
    if (!r.u16(v) || !r.empty()) return tlsError(Alert::decodeError, "malformed supported_versions");
    return v;
}

// Extensions a TLS 1.3 ServerHello or HelloRetryRequest may carry (RFC 8446 section 4.2).
base::Status allowOnly(const std::vector<Extension>& exts, std::initializer_list<uint16_t> allowed, const char* msg) {
    // The first extension outside the list ends the check with an error; an empty list passes.
    for (const auto& e : exts)
        if (std::find(allowed.begin(), allowed.end(), e.type) == allowed.end())
            return tlsError(Alert::unsupportedExtension, "{} carries extension {}, which is not allowed there", msg, e.type);
    return {};
}

}  // namespace

base::Status ClientConnection::checkSuite(uint16_t id, uint16_t version) {
    const ClientHelloOffer& offer = hello.offer();
    if (!contains(offer.cipherSuites, id))
        return tlsError(Alert::illegalParameter, "server picked cipher suite {}, which we did not offer", cipherSuiteName(id));
    const CipherSuite* suite = findCipherSuite(id);
    if (!suite)
        return tlsError(Alert::handshakeFailure, "server picked cipher suite {}, which the engine does not carry",
                        cipherSuiteName(id));
    if (suite->version != version)
        return tlsError(Alert::illegalParameter, "server picked cipher suite {} for {}", cipherSuiteName(id),
                        versionName(version));
    // cipherSuite is still null at the first ServerHello. After a HelloRetryRequest it holds the
    // suite named there, and the transcript already runs on that suite's digest, so the next
    // ServerHello must name the same one.
    if (cipherSuite && cipherSuite != suite)
        return tlsError(Alert::illegalParameter, "ServerHello changes the cipher suite of the HelloRetryRequest");
    cipherSuite = suite;
    handshakeInfo.cipherSuite = id;
    return {};
}

// Settles version and suite for the three messages that arrive as a ServerHello, then hands over
// to the TLS 1.2, HelloRetryRequest or TLS 1.3 handler. Those handlers rely on
// handshakeInfo.version and cipherSuite being set here.
base::Status ClientConnection::onServerHello(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    auto parsed = parseServerHello(body);
    if (!parsed) return parsed.error();
    const ServerHello& sh = *parsed;
    const ClientHelloOffer& offer = hello.offer();
    if (sh.compression != 0) return tlsError(Alert::illegalParameter, "server picked compression {}", sh.compression);

    // The legacy field decides only when supported_versions is absent. A TLS 1.3 server puts
    // 0x0303 there and names 0x0304 in the extension.
    uint16_t version = sh.legacyVersion;
    if (const Extension* sv = findExtension(sh.extensions, ext::supportedVersions)) {
        auto selected = selectedVersion(*sv);
        if (!selected) return selected.error();
        // The extension can select TLS 1.3 and nothing else; even 0x0303 is refused here, since
        // TLS 1.2 is chosen by leaving the extension out.
        if (*selected != kTls13 || !contains(offer.versions, kTls13))
            return tlsError(Alert::illegalParameter, "server selected {} through supported_versions", versionName(*selected));
        if (sh.legacyVersion != kTls12)
            return tlsError(Alert::illegalParameter, "TLS 1.3 ServerHello with legacy version 0x{:04x}", sh.legacyVersion);
        version = kTls13;
    } else if (sh.isRetryRequest || handshakeInfo.helloRetried) {
        // A HelloRetryRequest exists only in TLS 1.3, so neither it nor the ServerHello after it
        // may fall back to the legacy version.
        return tlsError(Alert::missingExtension, "HelloRetryRequest or its ServerHello without supported_versions");
    }

    const bool offered13 = contains(offer.versions, kTls13);
    // A server that knows TLS 1.3 but settles for less marks its random. Seeing the mark although
    // we offered TLS 1.3 means the offer was altered on the way. Without such an offer the mark is
    // expected and ignored.
    if (version != kTls13 && offered13 && downgradeMark(sh.random) != DowngradeMark::none)
        return tlsError(Alert::illegalParameter, "downgrade to {} detected in ServerHello.random", versionName(version));
    if (version < kTls12 || version > kTls13)
        return tlsError(Alert::protocolVersion, "server picked {}, which the engine does not carry", versionName(version));
    // An offer with an empty version list allows TLS 1.2 without naming it, so the membership test
    // applies only to a list that has entries.
    if (version == kTls12 && !offer.versions.empty() && !contains(offer.versions, kTls12))
        return tlsError(Alert::protocolVersion, "server picked TLS 1.2, which we did not offer");

    handshakeInfo.version = version;
    // This must come before the handlers, which take the transcript digest from cipherSuite.
    if (auto st = checkSuite(sh.cipherSuite, version); !st) return st;
    if (version == kTls12) return onServerHello12(sh, whole);
    // The echo is tested after the TLS 1.2 branch because there the server chooses the session id
    // itself. Comparing sizes first keeps std::equal within our id.
    if (sh.sessionId.size() != offer.sessionId.size() ||
        !std::equal(sh.sessionId.begin(), sh.sessionId.end(), offer.sessionId.begin()))
        return tlsError(Alert::illegalParameter, "ServerHello does not echo our session id");
    if (sh.isRetryRequest) return onHelloRetryRequest(sh, whole);
    return onServerHello13(sh, whole);
}

// Checks that the request asks for something new and possible, rebuilds the transcript and sends
// the second ClientHello. The state stays as it is, since another ServerHello is what comes next.
base::Status ClientConnection::onHelloRetryRequest(const ServerHello& sh, std::span<const uint8_t> whole) {
    if (handshakeInfo.helloRetried) return tlsError(Alert::unexpectedMessage, "second HelloRetryRequest");
    if (auto st = allowOnly(sh.extensions, {ext::supportedVersions, ext::keyShare, ext::cookie}, "HelloRetryRequest"); !st)
        return st;
    const ClientHelloOffer& offer = hello.offer();
    // An empty span stands for "no cookie" from here on, which is why a cookie extension with an
    // empty value is refused as malformed.
    std::span<const uint8_t> cookie;
    if (const Extension* c = findExtension(sh.extensions, ext::cookie)) {
        Reader r(c->data);
        if (!r.block(2, cookie) || !r.empty() || cookie.empty()) return tlsError(Alert::decodeError, "malformed cookie");
    }
    const Extension* ks = findExtension(sh.extensions, ext::keyShare);
    if (!ks && cookie.empty()) return tlsError(Alert::illegalParameter, "HelloRetryRequest changes nothing");
    if (!ks)
        return tlsError(Alert::handshakeFailure, "HelloRetryRequest with a cookie alone is not supported");
    uint16_t group = 0;
    Reader r(ks->data);
    if (!r.u16(group) || !r.empty()) return tlsError(Alert::decodeError, "malformed HelloRetryRequest key_share");
    if (!contains(offer.groups, group))
        return tlsError(Alert::illegalParameter, "HelloRetryRequest names group 0x{:04x}, which we did not offer", group);
    // The group must be one we listed but sent no share for. If we listed X25519 and P-256 with a
    // share for X25519 only, a request for P-256 passes and one for X25519 fails.
    if (hello.keyShare(group))
        return tlsError(Alert::illegalParameter, "HelloRetryRequest names group 0x{:04x}, which already had a share", group);

    // The order matters: the digest has to be known before the first ClientHello can be replaced
    // by its hash, and the HelloRetryRequest goes in after that replacement.
    if (auto st = transcript.setDigest(digestByName(cipherSuite->digest)); !st) return st;
    if (auto st = transcript.restartWithMessageHash(); !st) return st;
    transcript.add(whole);
    auto second = hello.retry(group, cookie);
    if (!second) return tlsError(Alert::internalError, "building the second ClientHello: {}", second.error().text());
    handshakeInfo.helloRetried = true;
    retryGroup = group;
    // Sent ahead of the second ClientHello; onFinished13 consults changeCipherSpecSent before
    // writing one of its own.
    writeChangeCipherSpec();
    // retry() returns the message with its four-byte header of type and length, while
    // writeHandshake takes the type and the bare body.
    writeHandshake(HandshakeType::clientHello, std::span(*second).subspan(4));
    keyChanged = true;  // nothing may follow a HelloRetryRequest in its record
    return {};
}

// Completes the key agreement and switches both directions to the handshake keys. The secrets stay
// in clientSecret and serverSecret because onFinished13 needs them for the two Finished values.
base::Status ClientConnection::onServerHello13(const ServerHello& sh, std::span<const uint8_t> whole) {
    if (auto st = allowOnly(sh.extensions, {ext::supportedVersions, ext::keyShare}, "ServerHello"); !st) return st;
    const Extension* ks = findExtension(sh.extensions, ext::keyShare);
    if (!ks) return tlsError(Alert::missingExtension, "TLS 1.3 ServerHello without key_share");
    Reader r(ks->data);
    uint16_t group = 0;
    std::span<const uint8_t> peerKey;
    if (!r.u16(group) || !r.block(2, peerKey) || !r.empty() || peerKey.empty())
        return tlsError(Alert::decodeError, "malformed ServerHello key_share");
    if (handshakeInfo.helloRetried && group != retryGroup)
        return tlsError(Alert::illegalParameter, "ServerHello group 0x{:04x} differs from the retried group", group);
    // A listed group is not enough here: we need the private key of a share we actually sent.
    const KeyShare* share = hello.keyShare(group);
    if (!share) return tlsError(Alert::illegalParameter, "ServerHello picked group 0x{:04x} without our share", group);
    auto shared = share->agree(peerKey);
    if (!shared) return tlsError(Alert::illegalParameter, "invalid server key share: {}", shared.error().text());
    handshakeInfo.group = group;

    const EVP_MD* md = digestByName(cipherSuite->digest);
    // After a retry the digest is already set and the transcript restarted, so it is not set a
    // second time.
    if (!handshakeInfo.helloRetried) {
        if (auto st = transcript.setDigest(md); !st) return st;
    }
    // The handshake secrets depend on the transcript through ServerHello, so the message goes in
    // before the hash is read.
    transcript.add(whole);
    schedule.emplace(md);
    auto entered = schedule->enterHandshake(*shared);
    // Wiped before the status is looked at, so the shared secret is cleared on failure as well.
    OPENSSL_cleanse(shared->data(), shared->size());
    if (!entered) return entered;
    auto hash = transcript.current();
    if (!hash) return hash.error();
    auto c = schedule->clientHandshakeSecret(hash->view());
    auto s = schedule->serverHandshakeSecret(hash->view());
    if (!c || !s) return tlsError(Alert::internalError, "handshake secret derivation failed");
    clientSecret = *c;
    serverSecret = *s;
    if (auto st = installCipher(readCipher, serverSecret, RecordCipher::Direction::open); !st) return st;
    if (auto st = installCipher(writeCipher, clientSecret, RecordCipher::Direction::seal); !st) return st;
    keyChanged = true;
    state = State::expectEncryptedExtensions;
    return {};
}

base::Status ClientConnection::acceptAlpn(std::span<const uint8_t> data) {
    auto name = parseServerAlpn(data);
    if (!name) return name.error();
    if (!contains(hello.offer().alpn, *name))
        return tlsError(Alert::illegalParameter, "server chose ALPN \"{}\", which we did not offer", *name);
    handshakeInfo.alpn = *name;
    return {};
}

// Turns the peer's limit into the most content we put in one record. TLS 1.3 passes 1 for
// innerTypeBytes, so a limit of 64 leaves 63 bytes. The floor of 64 also keeps the subtraction
// from wrapping, and kMaxPlaintext caps larger limits.
base::Status ClientConnection::acceptRecordSizeLimit(std::span<const uint8_t> data, size_t innerTypeBytes) {
    Reader v(data);
    uint16_t limit = 0;
    if (!hello.offer().recordSizeLimit) return tlsError(Alert::unsupportedExtension, "unsolicited record_size_limit");
    if (!v.u16(limit) || !v.empty() || limit < 64) return tlsError(Alert::illegalParameter, "bad record_size_limit");
    writeLimit = std::min<size_t>(kMaxPlaintext, limit - innerTypeBytes);
    return {};
}

}  // namespace fernway::tls
