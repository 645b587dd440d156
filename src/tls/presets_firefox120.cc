// Firefox 120 (NSS 3.95): no GREASE, fixed order, shares for X25519 and P-256, ECH GREASE with
// NSS's fixed 239-byte payload. The cookie slot follows signature_algorithms as in NSS.
#include "tls/presets.h"

namespace fernway::tls::preset {
namespace {

using namespace preset_lists;

constexpr std::array<uint16_t, 17> ciphers{0x1301, 0x1303, 0x1302, 0xc02b, 0xc02f, 0xcca9, 0xcca8, 0xc02c, 0xc030,
                                           0xc00a, 0xc009, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
constexpr std::array extensions{
    Ext::serverName,    Ext::extendedMasterSecret, Ext::renegotiationInfo,    Ext::supportedGroups,
    Ext::ecPointFormats, Ext::sessionTicket,       Ext::alpn,                 Ext::statusRequest,
    Ext::delegatedCredentials, Ext::keyShare,      Ext::supportedVersions,    Ext::signatureAlgorithms,
    Ext::cookie,        Ext::pskKeyExchangeModes,  Ext::recordSizeLimit,      Ext::echGrease};
constexpr std::array<uint16_t, 6> groups{0x001d, 0x0017, 0x0018, 0x0019, 0x0100, 0x0101};
constexpr std::array<uint16_t, 2> keyShares{0x001d, 0x0017};
constexpr std::array<uint16_t, 11> signatures{0x0403, 0x0503, 0x0603, 0x0804, 0x0805, 0x0806,
                                              0x0401, 0x0501, 0x0601, 0x0203, 0x0201};
constexpr std::array<uint16_t, 4> delegated{0x0403, 0x0503, 0x0603, 0x0203};
constexpr std::array<uint16_t, 2> versions{0x0304, 0x0303};
constexpr std::array<uint16_t, 1> echPayloadLength{239};
constexpr std::array<uint16_t, 2> echAead{0x0001, 0x0003};

}  // namespace

constexpr Preset firefox120{
    .browser = Browser::firefox120,
    .name = {"Firefox", "120"},
    .grease = false,
    .shuffleExtensions = false,
    .cipherSuites = ciphers,
    .extensions = extensions,
    .groups = groups,
    .keyShareGroups = keyShares,
    .signatureAlgorithms = signatures,
    .delegatedCredentialSchemes = delegated,
    .versions = versions,
    .alpn = h2Http11,
    .applicationSettings = {},
    .certCompression = {},
    .recordSizeLimit = 16385,
    .ech = {echPayloadLength, echAead},
};

}  // namespace fernway::tls::preset
