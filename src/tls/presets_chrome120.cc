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
    .versions = versions13To12,
    .alpn = h2Http11,
    .applicationSettings = h2,
    .certCompression = brotli,
    .recordSizeLimit = 0,
    .ech = {chromeEchPayloadLengths, aes128Gcm},
};

}  // namespace fernway::tls::preset
