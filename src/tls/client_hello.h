// Builds a preset's ClientHello for one connection, byte for byte as the browser sends it, and
// the second ClientHello after a HelloRetryRequest. Everything drawn per connection (random,
// session id, GREASE values, Chrome's extension order, ECH GREASE bytes) is drawn once and kept,
// so the retry repeats it exactly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "tls/key_exchange.h"
#include "tls/presets.h"
#include "tls/random.h"

namespace fernway::tls {

// What the hello offered; the handshake checks the server's answers against it.
struct ClientHelloOffer {
    std::array<uint8_t, 32> random{};
    std::vector<uint8_t> sessionId;
    std::vector<uint16_t> cipherSuites;        // real suites in order, GREASE removed
    std::vector<uint16_t> groups;              // supported_groups, GREASE removed
    std::vector<uint16_t> signatureAlgorithms;
    std::vector<std::string> alpn;             // empty when no ALPN extension
    std::vector<std::string> applicationSettings;  // protocols ALPS was offered for; empty when not
    uint16_t applicationSettingsCode = 0;          // the ALPS extension's code point; 0 when not offered
    std::vector<uint16_t> certCompression;     // compress_certificate algorithms (1 zlib, 2 brotli, 3 zstd)
    std::vector<uint16_t> versions;            // supported_versions without GREASE; empty when absent
    uint16_t recordSizeLimit = 0;              // 0 when not offered
    bool extendedMasterSecret = false, renegotiationInfo = false, sessionTicket = false,
         statusRequest = false, sct = false;
    std::string serverName;                    // as sent; empty when left out (IP literal or empty)
};

// Where the session id lies in a ClientHello handshake message: after the 4-byte header, the
// legacy version, the random and the id's length byte.
inline constexpr size_t kSessionIdOffset = 4 + 2 + 32 + 1;

class ClientHelloBuilder {
public:
    ClientHelloBuilder(Browser browser, std::string serverName, RandomFn random = secureRandom);

    // The whole first ClientHello handshake message: 0x01, 3-byte length, body (no record
    // header). Draws the per-connection values on the first call; later calls return the same bytes.
    base::Result<std::vector<uint8_t>> first();

    // The second ClientHello after a HelloRetryRequest that selected `group` (and carried
    // `cookie`, maybe empty). Fails when the group was not offered or already had a share.
    // Same random, session id, GREASE values and extension order.
    base::Result<std::vector<uint8_t>> retry(uint16_t group, std::span<const uint8_t> cookie);

    // Replaces the session id of the first ClientHello, once first() has drawn it and before it
    // is sent, with `id` of the same length; the retry repeats it. Everything else stays as it was
    // drawn. A protocol that authenticates in the session id seals it over first()'s bytes.
    base::Status setSessionId(std::span<const uint8_t> id);

    const ClientHelloOffer& offer() const { return helloOffer; }
    // The private key of a share we sent, or nullptr.
    const KeyShare* keyShare(uint16_t group) const;

private:
    struct Grease {
        uint16_t cipher = 0, group = 0, extension1 = 0, extension2 = 0, version = 0;
    };
    struct EchGrease {
        uint16_t aead = 0;
        uint8_t configId = 0;
        std::array<uint8_t, 32> enc{};
        std::vector<uint8_t> payload;
    };

    base::Status drawConnectionValues();
    size_t uniform(size_t bound);  // uniform in [0, bound) from random
    uint16_t drawGrease();
    void fillOffer();
    std::vector<uint8_t> encode(bool padding) const;
    void writeExtensionData(std::vector<uint8_t>& out, Ext ext) const;
    void writeKeyShares(std::vector<uint8_t>& out) const;

    const Preset* preset;
    std::string serverName;  // as sent: trailing dot stripped, empty for IP literals
    RandomFn random;
    ClientHelloOffer helloOffer;
    Grease grease;
    std::vector<Ext> order;
    std::optional<EchGrease> echGrease;
    std::vector<KeyShare> shares;  // every private key we sent, in key_share order
    std::vector<uint8_t> retryCookie;
    std::optional<uint16_t> retryGroup;  // set once the second hello carries only this share
    std::vector<uint8_t> firstHello;
};

}  // namespace fernway::tls
