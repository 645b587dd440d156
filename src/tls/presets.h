// The browsers whose ClientHello the engine reproduces. Each preset is a data table
// (presets_<browser>.cc) that one encoder (client_hello.cc) reads in wire order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace fernway::tls {

enum class Browser { chrome120, firefox120, safari16, ios14, android11, edge85, chromeLatest };

struct BrowserName {
    std::string_view client, version;  // "Chrome","120" / "Firefox","120" / "Safari","16.0" / ...
};

BrowserName nameOf(Browser);

// Marks the place of a per-connection GREASE value in a cipher, group, key-share or version list.
inline constexpr uint16_t kGreaseSlot = 0x0a0a;

// One entry of a preset's extension list. Entries whose content is per connection (GREASE,
// padding, cookie) are placeholders the encoder fills or leaves out.
enum class Ext : uint8_t {
    grease1,               // first GREASE extension, empty
    serverName,            // left out for IP literals and empty names
    extendedMasterSecret,
    renegotiationInfo,
    supportedGroups,
    ecPointFormats,
    sessionTicket,
    alpn,
    statusRequest,
    signatureAlgorithms,
    signedCertificateTimestamp,
    keyShare,
    pskKeyExchangeModes,
    supportedVersions,
    compressCertificate,
    applicationSettings,   // ALPS, old code point 0x4469
    applicationSettingsNew,  // ALPS, the code point 0x44cd current Chrome sends
    echGrease,
    delegatedCredentials,
    recordSizeLimit,
    cookie,                // present only in a second ClientHello whose HelloRetryRequest had one
    grease2,               // second GREASE extension, one byte 00
    padding,               // only when the padding rule fires
};

struct EchGreaseShape {
    std::span<const uint16_t> payloadLengths;  // one drawn per connection, tag included
    std::span<const uint16_t> aeadIds;         // one drawn per connection
};

struct Preset {
    Browser browser;
    BrowserName name;
    bool grease;                   // GREASE slots drawn per connection
    bool shuffleExtensions;        // everything between the GREASE extensions is permuted per connection
    std::span<const uint16_t> cipherSuites;
    std::span<const Ext> extensions;  // base order; a permutation keeps grease1 first and grease2/padding last
    std::span<const uint16_t> groups;
    std::span<const uint16_t> keyShareGroups;
    std::span<const uint16_t> signatureAlgorithms;
    std::span<const uint16_t> delegatedCredentialSchemes;
    std::span<const uint16_t> versions;  // supported_versions
    std::span<const std::string_view> alpn;
    std::span<const std::string_view> applicationSettings;
    std::span<const uint16_t> certCompression;
    uint16_t recordSizeLimit;
    EchGreaseShape ech;
};

const Preset& presetOf(Browser);

namespace preset {
extern const Preset chrome120, firefox120, safari16, ios14, android11, edge85, chromeLatest;
}

// Lists that several presets share, because the browsers share a TLS stack.
namespace preset_lists {
inline constexpr std::array<std::string_view, 2> h2Http11{"h2", "http/1.1"};
// BoringSSL's cipher order on CPUs with AES instructions (Chrome, Edge).
inline constexpr std::array<uint16_t, 16> chromiumCiphers{
    kGreaseSlot, 0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030,
    0xcca9,      0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
inline constexpr std::array<uint16_t, 4> chromiumGroups{kGreaseSlot, 0x001d, 0x0017, 0x0018};
inline constexpr std::array<uint16_t, 8> chromiumSignatures{0x0403, 0x0804, 0x0401, 0x0503,
                                                            0x0805, 0x0501, 0x0806, 0x0601};
inline constexpr std::array<uint16_t, 2> greaseAndX25519{kGreaseSlot, 0x001d};
inline constexpr std::array<uint16_t, 5> versions13To10{kGreaseSlot, 0x0304, 0x0303, 0x0302, 0x0301};
inline constexpr std::array<uint16_t, 3> versions13To12{kGreaseSlot, 0x0304, 0x0303};
inline constexpr std::array<uint16_t, 1> brotli{0x0002};
// Chrome's ALPS protocols and ECH GREASE: 32 * (4..7) + 16 payload bytes, AES-128-GCM as on CPUs
// with AES instructions.
inline constexpr std::array<std::string_view, 1> h2{"h2"};
inline constexpr std::array<uint16_t, 4> chromeEchPayloadLengths{144, 176, 208, 240};
inline constexpr std::array<uint16_t, 1> aes128Gcm{0x0001};
// Apple's stack (Safari, iOS); rsa_pss_rsae_sha384 really is listed twice.
inline constexpr std::array<uint16_t, 5> appleGroups{kGreaseSlot, 0x001d, 0x0017, 0x0018, 0x0019};
inline constexpr std::array<uint16_t, 11> appleSignatures{0x0403, 0x0804, 0x0401, 0x0503, 0x0203, 0x0805,
                                                          0x0805, 0x0501, 0x0806, 0x0601, 0x0201};
}  // namespace preset_lists

}  // namespace fernway::tls
