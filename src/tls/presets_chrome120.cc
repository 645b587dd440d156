// Chrome 120 (the table without post-quantum key shares). Everything between the two GREASE
// extensions is permuted per connection, as Chrome has done since version 110. The cookie
// slot sits after supported_versions in BoringSSL's table and so takes part in the permutation.
#include "tls/presets.h"

namespace fernway::tls::preset {
namespace {

using namespace preset_lists;

constexpr std::array extensions{
    Ext::grease1,      Ext::serverName,          Ext::extendedMasterSecret, Ext::renegotiationInfo,
    Ext::supportedGroups, Ext::ecPointFormats,   Ext::sessionTicket,        Ext::alpn,
    Ext::statusRequest, Ext::signatureAlgorithms, Ext::signedCertificateTimestamp, Ext::keyShare,
    Ext::pskKeyExchangeModes, Ext::supportedVersions, Ext::cookie,          Ext::compressCertificate,
    Ext::applicationSettings, Ext::echGrease,    Ext::grease2,              Ext::padding};
constexpr std::array<uint16_t, 3> versions{kGreaseSlot, 0x0304, 0x0303};
constexpr std::array<std::string_view, 1> alps{"h2"};
// 32 * (4..7) + 16; AES-128-GCM as on CPUs with AES instructions.
constexpr std::array<uint16_t, 4> echPayloadLengths{144, 176, 208, 240};
constexpr std::array<uint16_t, 1> echAead{0x0001};

}  // namespace

constexpr Preset chrome120{
    .browser = Browser::chrome120,
    .name = {"Chrome", "120"},
    .grease = true,
    .shuffleExtensions = true,
    .cipherSuites = chromiumCiphers,
    .extensions = extensions,
    .groups = chromiumGroups,
    .keyShareGroups = greaseAndX25519,
    .signatureAlgorithms = chromiumSignatures,
    .delegatedCredentialSchemes = {},
    .versions = versions,
    .alpn = h2Http11,
    .applicationSettings = alps,
    .certCompression = brotli,
    .recordSizeLimit = 0,
    .ech = {echPayloadLengths, echAead},
};

}  // namespace fernway::tls::preset
