// Parsers for the handshake messages a server sends, and the few the client builds besides the
// ClientHello. Parsers only check structure (every length bounded, nothing left over); what the
// values may be is the handshake's business.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace fernway::tls {

enum class HandshakeType : uint8_t {
    helloRequest = 0,
    clientHello = 1,
    serverHello = 2,
    newSessionTicket = 4,
    encryptedExtensions = 8,
    certificate = 11,
    serverKeyExchange = 12,
    certificateRequest = 13,
    serverHelloDone = 14,
    certificateVerify = 15,
    clientKeyExchange = 16,
    finished = 20,
    certificateStatus = 22,
    keyUpdate = 24,
    compressedCertificate = 25,
};

std::string handshakeTypeName(uint8_t type);

namespace ext {
inline constexpr uint16_t serverName = 0, statusRequest = 5, supportedGroups = 10, ecPointFormats = 11, alpn = 16,
                          sct = 18, extendedMasterSecret = 23, sessionTicket = 35, recordSizeLimit = 28,
                          compressCertificate = 27, preSharedKey = 41, supportedVersions = 43, cookie = 44,
                          keyShare = 51, applicationSettings = 0x4469, applicationSettingsNew = 0x44cd,
                          encryptedClientHello = 0xfe0d, renegotiationInfo = 0xff01;
}

struct Extension {
    uint16_t type;
    std::span<const uint8_t> data;
};

// An extensions block: each type at most once.
base::Result<std::vector<Extension>> parseExtensions(std::span<const uint8_t> block);

struct ServerHello {
    uint16_t legacyVersion = 0;
    std::array<uint8_t, 32> random{};
    std::span<const uint8_t> sessionId;
    uint16_t cipherSuite = 0;
    uint8_t compression = 0;
    bool isRetryRequest = false;  // the HelloRetryRequest random
    std::vector<Extension> extensions;
};
base::Result<ServerHello> parseServerHello(std::span<const uint8_t> body);
const Extension* findExtension(const std::vector<Extension>& exts, uint16_t type);

// The TLS 1.3 downgrade marker in a ServerHello random (RFC 8446 section 4.1.3).
enum class DowngradeMark { none, tls12, tls11 };
DowngradeMark downgradeMark(const std::array<uint8_t, 32>& random);

// One protocol name from an ALPN extension of a server message.
base::Result<std::string> parseServerAlpn(std::span<const uint8_t> data);

struct CertificateList {
    std::span<const uint8_t> requestContext;          // TLS 1.3 only
    std::vector<std::span<const uint8_t>> certificates;  // DER, leaf first
};
base::Result<CertificateList> parseCertificate13(std::span<const uint8_t> body);
base::Result<CertificateList> parseCertificate12(std::span<const uint8_t> body);

struct CompressedCertificate {
    uint16_t algorithm = 0;
    uint32_t uncompressedLength = 0;
    std::span<const uint8_t> data;
};
base::Result<CompressedCertificate> parseCompressedCertificate(std::span<const uint8_t> body);

struct DigitallySigned {
    uint16_t scheme = 0;
    std::span<const uint8_t> signature;
};
base::Result<DigitallySigned> parseCertificateVerify(std::span<const uint8_t> body);

struct EcdheParams {
    uint16_t group = 0;
    std::span<const uint8_t> publicKey;
    std::span<const uint8_t> signedParams;  // curve_type..public key, as signed
    DigitallySigned signature;
};
base::Result<EcdheParams> parseServerKeyExchange(std::span<const uint8_t> body);

// Appends a handshake message: type, 3-byte length, body.
void appendHandshake(std::vector<uint8_t>& out, HandshakeType type, std::span<const uint8_t> body);

}  // namespace fernway::tls
