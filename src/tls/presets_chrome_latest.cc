// Current stable Chrome (135 and later): Chrome 120's ciphers, signature algorithms and
// permutation, with the hybrid post-quantum group X25519MLKEM768 first in supported_groups and
// its 1216-byte share ahead of the X25519 one, and ALPS under its new code point. The hello is
// always longer than 511 bytes, so the padding rule never fires. docs/tls-presets.md gives the
// source of each fact.
#include "tls/presets.h"

namespace fernway::tls::preset {
namespace {

using namespace preset_lists;

constexpr std::array extensions{Ext::grease1,
                                Ext::serverName,
                                Ext::extendedMasterSecret,
                                Ext::renegotiationInfo,
                                Ext::supportedGroups,
                                Ext::ecPointFormats,
                                Ext::sessionTicket,
                                Ext::alpn,
                                Ext::statusRequest,
                                Ext::signatureAlgorithms,
                                Ext::signedCertificateTimestamp,
                                Ext::keyShare,
                                Ext::pskKeyExchangeModes,
                                Ext::supportedVersions,
                                Ext::cookie,
                                Ext::compressCertificate,
                                Ext::applicationSettingsNew,
                                Ext::echGrease,
                                Ext::grease2,
                                Ext::padding};
constexpr std::array<uint16_t, 5> groups{kGreaseSlot, 0x11ec, 0x001d, 0x0017, 0x0018};
constexpr std::array<uint16_t, 3> keyShares{kGreaseSlot, 0x11ec, 0x001d};

}  // namespace

constexpr Preset chromeLatest{
    .browser = Browser::chromeLatest,
    .name = {"Chrome", "latest"},
    .grease = true,
    .shuffleExtensions = true,
    .cipherSuites = chromiumCiphers,
    .extensions = extensions,
    .groups = groups,
    .keyShareGroups = keyShares,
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
