// Safari 16.0: Apple's fixed-order table with GREASE, zlib certificate compression, no session
// ticket and no ECH.
#include "tls/presets.h"

namespace fernway::tls::preset {
namespace {

using namespace preset_lists;

constexpr std::array<uint16_t, 21> ciphers{kGreaseSlot, 0x1301, 0x1302, 0x1303, 0xc02c, 0xc02b, 0xcca9,
                                           0xc030,      0xc02f, 0xcca8, 0xc00a, 0xc009, 0xc014, 0xc013,
                                           0x009d,      0x009c, 0x0035, 0x002f, 0xc008, 0xc012, 0x000a};
constexpr std::array extensions{
    Ext::grease1,       Ext::serverName,          Ext::extendedMasterSecret, Ext::renegotiationInfo,
    Ext::supportedGroups, Ext::ecPointFormats,    Ext::alpn,                 Ext::statusRequest,
    Ext::signatureAlgorithms, Ext::signedCertificateTimestamp, Ext::keyShare, Ext::pskKeyExchangeModes,
    Ext::supportedVersions, Ext::cookie,          Ext::compressCertificate,  Ext::grease2,
    Ext::padding};
constexpr std::array<uint16_t, 1> zlib{0x0001};

}  // namespace

constexpr Preset safari16{
    .browser = Browser::safari16,
    .name = {"Safari", "16.0"},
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
    .certCompression = zlib,
    .recordSizeLimit = 0,
    .ech = {},
};

}  // namespace fernway::tls::preset
