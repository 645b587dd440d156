/*
 * Takes the first TLS record of a flight apart layer by layer: record header, handshake header,
 * hello fields, then extensions. parseClientHello drives this, and the helpers before it each read
 * the body of one extension. The result's message is a view into the caller's bytes, so the flight
 * must outlive it, while the random and the server name are copies.
 */
#include "client_hello_view.h"

#include "tls/codec.h"
#include "tls/key_exchange.h"
#include "tls/messages.h"

namespace fernway::server {
namespace {

constexpr std::uint8_t kHandshakeRecord = 0x16;
constexpr std::uint16_t kTls13 = 0x0304;

// The host_name of a server_name extension.
base::Result<std::string> hostName(std::span<const std::uint8_t> data) {
    tls::Reader r(data), list({});
    std::uint8_t type = 0;
    std::span<const std::uint8_t> name;
    // The list must fill the extension exactly, and its first entry must have type 0, a host name.
    // Entries after the first are not read.
    if (!r.sub(2, list) || !r.empty() || !list.u8(type) || type != 0 || !list.block(2, name))
        return base::errorf("malformed server_name");
    return std::string(name.begin(), name.end());
}

// The X25519 key of a key_share extension: the X25519 entry, else the X25519 part of a hybrid one.
base::Result<std::span<const std::uint8_t>> x25519Key(std::span<const std::uint8_t> data) {
    tls::Reader r(data), entries({});
    if (!r.sub(2, entries) || !r.empty()) return base::errorf("malformed key_share");
    std::span<const std::uint8_t> hybrid;
    // The scan goes on past a hybrid share, so a plain X25519 entry wins even when it is listed
    // later. A known group with the wrong key size is passed over, not treated as an error.
    while (!entries.empty()) {
        std::uint16_t group = 0;
        std::span<const std::uint8_t> key;
        if (!entries.u16(group) || !entries.block(2, key)) return base::errorf("malformed key_share");
        if (group == tls::group::x25519 && key.size() == tls::kX25519KeySize) return key;
        // In this hybrid share the X25519 key follows the ML-KEM key, so it is the tail that is
        // kept.
        if (group == tls::group::x25519MlKem768 && key.size() == tls::kHybridClientShareSize)
            hybrid = key.last(tls::kX25519KeySize);
    }
    if (!hybrid.empty()) return hybrid;
    return base::errorf("no X25519 key share");
}

bool offersTls13(std::span<const std::uint8_t> data) {
    tls::Reader r(data), versions({});
    if (!r.sub(1, versions)) return false;
    std::uint16_t v = 0;
    while (versions.u16(v))
        if (v == kTls13) return true;
    return false;
}

}  // namespace

std::size_t firstRecordSize(std::span<const std::uint8_t> flight) {
    if (flight.size() < kRecordHeaderSize) return 0;
    // The length is big-endian and leaves out the header: bytes 02 00 give 5 + 512 = 517.
    return kRecordHeaderSize + (std::size_t{flight[3]} << 8 | flight[4]);
}

base::Result<ClientHelloView> parseClientHello(std::span<const std::uint8_t> flight) {
    const std::size_t recordSize = firstRecordSize(flight);
    if (recordSize == 0 || flight.size() < recordSize) return base::errorf("no whole first record");
    if (flight[0] != kHandshakeRecord) return base::errorf("the first record is not a handshake record");
    if (recordSize - kRecordHeaderSize > kMaxRecordBody) return base::errorf("an oversized first record");
    tls::Reader record(flight.subspan(kRecordHeaderSize, recordSize - kRecordHeaderSize));
    std::uint8_t type = 0;
    std::span<const std::uint8_t> body;
    // A hello continued in a second record fails at block, because its length runs past this one;
    // the last test refuses a further message behind it.
    if (!record.u8(type) || type != static_cast<std::uint8_t>(tls::HandshakeType::clientHello) ||
        !record.block(3, body) || !record.empty())
        return base::errorf("the first record does not hold exactly one whole ClientHello");

    ClientHelloView hello;
    // The 4 is one type byte and three length bytes, so a body of 508 bytes gives a message of
    // 512.
    hello.message = flight.subspan(kRecordHeaderSize, 4 + body.size());
    tls::Reader r(body);
    std::uint16_t legacyVersion = 0;
    std::span<const std::uint8_t> random, suites, compression, extensions;
    if (!r.u16(legacyVersion) || !r.bytes(32, random) || !r.block(1, hello.sessionId) || !r.block(2, suites) ||
        !r.block(1, compression) || !r.block(2, extensions) || !r.empty())
        return base::errorf("malformed ClientHello");
    std::copy(random.begin(), random.end(), hello.random.begin());
    auto parsed = tls::parseExtensions(extensions);
    if (!parsed) return parsed.error();
    if (const auto* sni = tls::findExtension(*parsed, tls::ext::serverName)) {
        auto name = hostName(sni->data);
        if (!name) return name.error();
        hello.serverName = std::move(*name);
    }
    if (const auto* versions = tls::findExtension(*parsed, tls::ext::supportedVersions))
        hello.offersTls13 = offersTls13(versions->data);
    if (const auto* shares = tls::findExtension(*parsed, tls::ext::keyShare)) {
        auto key = x25519Key(shares->data);
        // A missing or unusable share does not fail the parse as a malformed server_name does; the
        // key just stays empty, which callers must check.
        if (key) hello.x25519Key = *key;
    }
    return hello;
}

}  // namespace fernway::server
