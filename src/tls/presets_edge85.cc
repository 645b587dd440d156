// Edge 85: Chromium 85's BoringSSL table, fixed order (no permutation yet), no ALPS, no ECH.
// supported_versions still lists TLS 1.1 and 1.0 as the Chromium 83-96 tables did.
#include "tls/presets.h"

namespace fernway::tls::preset {
namespace {

using namespace preset_lists;

constexpr std::array extensions{
    Ext::grease1,       Ext::serverName,          Ext::extendedMasterSecret, Ext::renegotiationInfo,
    Ext::supportedGroups, Ext::ecPointFormats,    Ext::sessionTicket,        Ext::alpn,
    Ext::statusRequest, Ext::signatureAlgorithms, Ext::signedCertificateTimestamp, Ext::keyShare,
    Ext::pskKeyExchangeModes, Ext::supportedVersions, Ext::cookie,           Ext::compressCertificate,
    Ext::grease2,       Ext::padding};

}  // namespace

constexpr Preset edge85{
    .browser = Browser::edge85,
    .name = {"Edge", "85"},
    .grease = true,
    .shuffleExtensions = false,
    .cipherSuites = chromiumCiphers,
    .extensions = extensions,
    .groups = chromiumGroups,
    .keyShareGroups = greaseAndX25519,
    .signatureAlgorithms = chromiumSignatures,
    .delegatedCredentialSchemes = {},
    .versions = versions13To10,
    .alpn = h2Http11,
    .applicationSettings = {},
    .certCompression = brotli,
    .recordSizeLimit = 0,
    .ech = {},
};

}  // namespace fernway::tls::preset
