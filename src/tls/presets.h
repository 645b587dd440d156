// The browsers whose ClientHello the engine reproduces. Each preset is a data table
// (presets_<browser>.cc) that one encoder (client_hello.cc) reads in wire order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace fernway::tls {

enum class Browser { chrome120, firefox120, safari16, ios14, android11, edge85 };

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

}  // namespace fernway::tls
