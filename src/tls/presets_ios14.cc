// iOS 14: Safari's extension table without certificate compression, and a longer cipher list
// that still carries the CBC-SHA256/384 suites.
#include "tls/presets.h"

namespace fernway::tls::preset {
namespace {

using namespace preset_lists;

constexpr std::array<uint16_t, 27> ciphers{
    kGreaseSlot, 0x1301, 0x1302, 0x1303, 0xc02c, 0xc02b, 0xcca9, 0xc030, 0xc02f, 0xcca8, 0xc024, 0xc023, 0xc00a, 0xc009,
    0xc028,      0xc027, 0xc014, 0xc013, 0x009d, 0x009c, 0x003d, 0x003c, 0x0035, 0x002f, 0xc008, 0xc012, 0x000a};
constexpr std::array extensions{
    Ext::grease1,       Ext::serverName,          Ext::extendedMasterSecret, Ext::renegotiationInfo,
    Ext::supportedGroups, Ext::ecPointFormats,    Ext::alpn,                 Ext::statusRequest,
    Ext::signatureAlgorithms, Ext::signedCertificateTimestamp, Ext::keyShare, Ext::pskKeyExchangeModes,
    Ext::supportedVersions, Ext::cookie,          Ext::grease2,              Ext::padding};

}  // namespace

constexpr Preset ios14{
    .browser = Browser::ios14,
    .name = {"iOS", "14"},
    .grease = true,
    .shuffleExtensions = false,
    .cipherSuites = ciphers,
    .extensions = extensions,
    .groups = appleGroups,
    .keyShareGroups = greaseAndX25519,
    .signatureAlgorithms = appleSignatures,
    .delegatedCredentialSchemes = {},
    .versions = versions13To10,
    .alpn = h2Http11,
    .applicationSettings = {},
    .certCompression = {},
    .recordSizeLimit = 0,
    .ech = {},
};

}  // namespace fernway::tls::preset
