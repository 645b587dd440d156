// Android 11 (OkHttp): a TLS 1.2-only hello with no GREASE, no ALPN, no key share and no padding.
#include "tls/presets.h"

namespace fernway::tls::preset {
namespace {

constexpr std::array<uint16_t, 12> ciphers{0xc02b, 0xc02c, 0xcca9, 0xc02f, 0xc030, 0xcca8,
                                           0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
constexpr std::array extensions{Ext::serverName,      Ext::extendedMasterSecret, Ext::renegotiationInfo,
                                Ext::supportedGroups, Ext::ecPointFormats,       Ext::statusRequest,
                                Ext::signatureAlgorithms};
constexpr std::array<uint16_t, 3> groups{0x001d, 0x0017, 0x0018};
constexpr std::array<uint16_t, 9> signatures{0x0403, 0x0804, 0x0401, 0x0503, 0x0805,
                                             0x0501, 0x0806, 0x0601, 0x0201};

}  // namespace

constexpr Preset android11{
    .browser = Browser::android11,
    .name = {"Android", "11"},
    .grease = false,
    .shuffleExtensions = false,
    .cipherSuites = ciphers,
    .extensions = extensions,
    .groups = groups,
    .keyShareGroups = {},
    .signatureAlgorithms = signatures,
    .delegatedCredentialSchemes = {},
    .versions = {},
    .alpn = {},
    .applicationSettings = {},
    .certCompression = {},
    .recordSizeLimit = 0,
    .ech = {},
};

}  // namespace fernway::tls::preset
