#include "tls/client_hello.h"

#include <arpa/inet.h>

#include <algorithm>
#include <limits>

namespace fernway::tls {
namespace {

constexpr size_t kMaxServerName = 255;
constexpr size_t kMaxCookie = 0xffff - 2;  // the cookie's own length field lives inside the extension

void put8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void putBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void putText(std::vector<uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// A length field of `width` bytes whose value is known only once its content is written.
class LengthField {
public:
    LengthField(std::vector<uint8_t>& buffer, int bytes) : out(buffer), width(bytes), at(buffer.size()) {
        out.resize(out.size() + width);
    }
    ~LengthField() {
        size_t length = out.size() - at - width;
        for (int i = width - 1, shift = 0; i >= 0; --i, shift += 8) out[at + i] = static_cast<uint8_t>(length >> shift);
    }
    LengthField(const LengthField&) = delete;
    LengthField& operator=(const LengthField&) = delete;

private:
    std::vector<uint8_t>& out;
    int width;
    size_t at;
};

// Extension code points (IANA, plus the two ALPS code points Chrome has used).
uint16_t codeOf(Ext ext) {
    switch (ext) {
        case Ext::serverName: return 0x0000;
        case Ext::statusRequest: return 0x0005;
        case Ext::supportedGroups: return 0x000a;
        case Ext::ecPointFormats: return 0x000b;
        case Ext::signatureAlgorithms: return 0x000d;
        case Ext::alpn: return 0x0010;
        case Ext::signedCertificateTimestamp: return 0x0012;
        case Ext::padding: return 0x0015;
        case Ext::extendedMasterSecret: return 0x0017;
        case Ext::compressCertificate: return 0x001b;
        case Ext::recordSizeLimit: return 0x001c;
        case Ext::delegatedCredentials: return 0x0022;
        case Ext::sessionTicket: return 0x0023;
        case Ext::supportedVersions: return 0x002b;
        case Ext::cookie: return 0x002c;
        case Ext::pskKeyExchangeModes: return 0x002d;
        case Ext::keyShare: return 0x0033;
        case Ext::applicationSettings: return 0x4469;
        case Ext::applicationSettingsNew: return 0x44cd;
        case Ext::echGrease: return 0xfe0d;
        case Ext::renegotiationInfo: return 0xff01;
        case Ext::grease1:
        case Ext::grease2: break;
    }
    return 0;
}

// The name as it goes into server_name: IP literals (bracketed, with a zone or not) are never
// sent, and a fully qualified name loses its trailing dot.
std::string sniFor(std::string name) {
    std::string host = name;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (auto zone = host.rfind('%'); zone != std::string::npos && zone > 0) host.resize(zone);
    in6_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) == 1 || inet_pton(AF_INET6, host.c_str(), &addr) == 1) return {};
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

bool contains(std::span<const Ext> list, Ext ext) { return std::find(list.begin(), list.end(), ext) != list.end(); }

// Extensions whose place never changes when Chrome permutes its list.
bool pinned(Ext ext) { return ext == Ext::grease1 || ext == Ext::grease2 || ext == Ext::padding; }

std::vector<uint16_t> withoutGrease(std::span<const uint16_t> list) {
    std::vector<uint16_t> out;
    std::copy_if(list.begin(), list.end(), std::back_inserter(out), [](uint16_t v) { return v != kGreaseSlot; });
    return out;
}

}  // namespace

ClientHelloBuilder::ClientHelloBuilder(Browser browser, std::string name, RandomFn randomSource)
    : preset(&presetOf(browser)), serverName(sniFor(std::move(name))), random(std::move(randomSource)) {}

size_t ClientHelloBuilder::uniform(size_t bound) {
    // Rejection sampling keeps every value equally likely.
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    const uint32_t limit = kMax - kMax % static_cast<uint32_t>(bound);
    for (;;) {
        std::array<uint8_t, 4> b{};
        random(b);
        uint32_t v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        if (v < limit) return v % bound;
    }
}

uint16_t ClientHelloBuilder::drawGrease() {
    // One seed byte per slot; its high nibble picks one of the 16 reserved values (0x?A?A).
    uint8_t seed = 0;
    random(std::span(&seed, 1));
    uint8_t v = static_cast<uint8_t>((seed & 0xf0) | 0x0a);
    return static_cast<uint16_t>(v << 8 | v);
}

base::Status ClientHelloBuilder::drawConnectionValues() {
    const Preset& p = *preset;
    if (serverName.size() > kMaxServerName) return base::errorf("server name too long: {} bytes", serverName.size());
    shares.clear();
    random(helloOffer.random);
    helloOffer.sessionId.resize(32);  // middlebox compatibility mode: always a fresh 32-byte id
    random(helloOffer.sessionId);

    if (p.grease) {
        grease.cipher = drawGrease();
        grease.group = drawGrease();
        grease.extension1 = drawGrease();
        grease.extension2 = drawGrease();
        grease.version = drawGrease();
        // The two GREASE extensions must differ, or the hello would repeat an extension type.
        if (grease.extension2 == grease.extension1) grease.extension2 ^= 0x1010;
    }

    order.assign(p.extensions.begin(), p.extensions.end());
    if (p.shuffleExtensions) {
        std::vector<size_t> movable;
        for (size_t i = 0; i < order.size(); ++i)
            if (!pinned(order[i])) movable.push_back(i);
        for (size_t i = movable.size(); i > 1; --i) std::swap(order[movable[i - 1]], order[movable[uniform(i)]]);
    }

    if (contains(p.extensions, Ext::echGrease)) {
        EchGrease ech;
        ech.aead = p.ech.aeadIds[uniform(p.ech.aeadIds.size())];
        random(std::span(&ech.configId, 1));
        // A real X25519 public key: random bytes would show a set top bit half of the time.
        auto encKey = KeyShare::generate(group::x25519);
        if (!encKey) return encKey.error();
        std::copy(encKey->publicKey().begin(), encKey->publicKey().end(), ech.enc.begin());
        ech.payload.resize(p.ech.payloadLengths[uniform(p.ech.payloadLengths.size())]);
        random(ech.payload);
        echGrease = std::move(ech);
    }

    for (uint16_t g : p.keyShareGroups) {
        if (g == kGreaseSlot) continue;
        auto share = KeyShare::generate(g);
        if (!share) return share.error();
        shares.push_back(std::move(*share));
    }
    fillOffer();
    return {};
}

void ClientHelloBuilder::fillOffer() {
    const Preset& p = *preset;
    auto has = [&](Ext e) { return contains(p.extensions, e); };
    helloOffer.cipherSuites = withoutGrease(p.cipherSuites);
    helloOffer.groups = withoutGrease(p.groups);
    helloOffer.signatureAlgorithms.assign(p.signatureAlgorithms.begin(), p.signatureAlgorithms.end());
    helloOffer.alpn.assign(p.alpn.begin(), p.alpn.end());
    helloOffer.applicationSettings.assign(p.applicationSettings.begin(), p.applicationSettings.end());
    helloOffer.applicationSettingsCode = has(Ext::applicationSettingsNew) ? codeOf(Ext::applicationSettingsNew)
                                         : has(Ext::applicationSettings)  ? codeOf(Ext::applicationSettings)
                                                                          : 0;
    helloOffer.certCompression.assign(p.certCompression.begin(), p.certCompression.end());
    helloOffer.versions = withoutGrease(p.versions);
    helloOffer.recordSizeLimit = has(Ext::recordSizeLimit) ? p.recordSizeLimit : 0;
    helloOffer.extendedMasterSecret = has(Ext::extendedMasterSecret);
    helloOffer.renegotiationInfo = has(Ext::renegotiationInfo);
    helloOffer.sessionTicket = has(Ext::sessionTicket);
    helloOffer.statusRequest = has(Ext::statusRequest);
    helloOffer.sct = has(Ext::signedCertificateTimestamp);
    helloOffer.serverName = serverName;
}

base::Result<std::vector<uint8_t>> ClientHelloBuilder::first() {
    if (firstHello.empty()) {
        if (auto drawn = drawConnectionValues(); !drawn) return drawn.error();
        firstHello = encode(true);
    }
    return firstHello;
}

base::Status ClientHelloBuilder::setSessionId(std::span<const uint8_t> id) {
    if (firstHello.empty()) return base::errorf("no ClientHello to set the session id of");
    if (retryGroup) return base::errorf("the session id cannot change after a HelloRetryRequest");
    if (id.size() != helloOffer.sessionId.size())
        return base::errorf("session id of {} bytes for a hello whose id has {}", id.size(),
                            helloOffer.sessionId.size());
    std::copy(id.begin(), id.end(), helloOffer.sessionId.begin());
    std::copy(id.begin(), id.end(), firstHello.begin() + kSessionIdOffset);
    return {};
}

base::Result<std::vector<uint8_t>> ClientHelloBuilder::retry(uint16_t group, std::span<const uint8_t> cookie) {
    if (firstHello.empty()) return base::errorf("HelloRetryRequest before the first ClientHello");
    if (retryGroup) return base::errorf("a second HelloRetryRequest");
    if (helloOffer.versions.empty()) return base::errorf("HelloRetryRequest to a ClientHello without TLS 1.3");
    if (std::find(helloOffer.groups.begin(), helloOffer.groups.end(), group) == helloOffer.groups.end())
        return base::errorf("HelloRetryRequest selected group 0x{:04x}, which was not offered", group);
    if (keyShare(group) != nullptr)
        return base::errorf("HelloRetryRequest selected group 0x{:04x}, which already had a key share", group);
    if (cookie.size() > kMaxCookie) return base::errorf("HelloRetryRequest cookie too long: {} bytes", cookie.size());
    auto share = KeyShare::generate(group);
    if (!share) return share.error();
    shares.push_back(std::move(*share));
    retryGroup = group;
    retryCookie.assign(cookie.begin(), cookie.end());
    // BoringSSL and NSS do not pad a second ClientHello.
    return encode(false);
}

const KeyShare* ClientHelloBuilder::keyShare(uint16_t group) const {
    auto it = std::find_if(shares.begin(), shares.end(), [&](const KeyShare& s) { return s.group() == group; });
    return it == shares.end() ? nullptr : &*it;
}

std::vector<uint8_t> ClientHelloBuilder::encode(bool padding) const {
    const Preset& p = *preset;
    std::vector<uint8_t> out;
    out.reserve(768);
    put8(out, 0x01);  // client_hello
    {
        LengthField body(out, 3);
        put16(out, 0x0303);  // legacy_version: TLS 1.2, even for TLS 1.3 hellos
        putBytes(out, helloOffer.random);
        put8(out, static_cast<uint8_t>(helloOffer.sessionId.size()));
        putBytes(out, helloOffer.sessionId);
        {
            LengthField suites(out, 2);
            for (uint16_t c : p.cipherSuites) put16(out, c == kGreaseSlot ? grease.cipher : c);
        }
        put8(out, 1);  // compression methods: null only
        put8(out, 0);
        LengthField extensions(out, 2);
        for (Ext ext : order) {
            if ((ext == Ext::serverName && serverName.empty()) || (ext == Ext::cookie && retryCookie.empty())) continue;
            if (ext == Ext::padding) {
                // Padding is last in every table, so `out` now holds everything it is sized against:
                // hellos of 256..511 bytes grow to 512 (at least one byte of padding).
                const size_t length = out.size();
                if (!padding || length < 256 || length > 511) continue;
                const size_t room = 512 - length;
                put16(out, codeOf(Ext::padding));
                put16(out, static_cast<uint16_t>(room >= 5 ? room - 4 : 1));
                out.resize(out.size() + (room >= 5 ? room - 4 : 1), 0);
                continue;
            }
            put16(out, ext == Ext::grease1 ? grease.extension1 : ext == Ext::grease2 ? grease.extension2 : codeOf(ext));
            LengthField data(out, 2);
            writeExtensionData(out, ext);
        }
    }
    return out;
}

void ClientHelloBuilder::writeKeyShares(std::vector<uint8_t>& out) const {
    LengthField sharesLength(out, 2);
    auto putShare = [&](const KeyShare& share) {
        put16(out, share.group());
        put16(out, static_cast<uint16_t>(share.publicKey().size()));
        putBytes(out, share.publicKey());
    };
    if (retryGroup) {  // the second hello carries the requested share alone; GREASE is dropped
        putShare(*keyShare(*retryGroup));
        return;
    }
    for (uint16_t g : preset->keyShareGroups) {
        if (g == kGreaseSlot) {
            put16(out, grease.group);
            put16(out, 1);
            put8(out, 0);
        } else {
            putShare(*keyShare(g));
        }
    }
}

void ClientHelloBuilder::writeExtensionData(std::vector<uint8_t>& out, Ext ext) const {
    const Preset& p = *preset;
    auto putList16 = [&](std::span<const uint16_t> list, uint16_t greaseValue, int lengthWidth) {
        LengthField length(out, lengthWidth);
        for (uint16_t v : list) put16(out, v == kGreaseSlot ? greaseValue : v);
    };
    auto putProtocols = [&](std::span<const std::string_view> protocols) {
        LengthField length(out, 2);
        for (std::string_view name : protocols) {
            put8(out, static_cast<uint8_t>(name.size()));
            putText(out, name);
        }
    };
    switch (ext) {
        case Ext::grease1:
        case Ext::extendedMasterSecret:
        case Ext::sessionTicket:  // no ticket: we never resume
        case Ext::signedCertificateTimestamp:
            break;
        case Ext::grease2:
        case Ext::renegotiationInfo:  // empty renegotiated_connection
            put8(out, 0);
            break;
        case Ext::serverName: {
            LengthField list(out, 2);
            put8(out, 0);  // host_name
            LengthField name(out, 2);
            putText(out, serverName);
            break;
        }
        case Ext::supportedGroups: putList16(p.groups, grease.group, 2); break;
        case Ext::ecPointFormats:
            put8(out, 1);
            put8(out, 0);  // uncompressed
            break;
        case Ext::alpn: putProtocols(p.alpn); break;
        case Ext::applicationSettings:
        case Ext::applicationSettingsNew: putProtocols(p.applicationSettings); break;
        case Ext::statusRequest:
            put8(out, 1);  // OCSP, no responder ids, no request extensions
            put16(out, 0);
            put16(out, 0);
            break;
        case Ext::signatureAlgorithms: putList16(p.signatureAlgorithms, 0, 2); break;
        case Ext::delegatedCredentials: putList16(p.delegatedCredentialSchemes, 0, 2); break;
        case Ext::keyShare: writeKeyShares(out); break;
        case Ext::pskKeyExchangeModes:
            put8(out, 1);
            put8(out, 1);  // psk_dhe_ke
            break;
        case Ext::supportedVersions: putList16(p.versions, grease.version, 1); break;
        case Ext::compressCertificate: putList16(p.certCompression, 0, 1); break;
        case Ext::recordSizeLimit: put16(out, p.recordSizeLimit); break;
        case Ext::echGrease: {
            put8(out, 0);  // outer
            put16(out, 0x0001);  // HKDF-SHA256
            put16(out, echGrease->aead);
            put8(out, echGrease->configId);
            put16(out, static_cast<uint16_t>(echGrease->enc.size()));
            putBytes(out, echGrease->enc);
            put16(out, static_cast<uint16_t>(echGrease->payload.size()));
            putBytes(out, echGrease->payload);
            break;
        }
        case Ext::cookie: {
            LengthField cookie(out, 2);
            putBytes(out, retryCookie);
            break;
        }
        case Ext::padding: break;  // sized by encode()
    }
}

}  // namespace fernway::tls
