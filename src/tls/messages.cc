#include "tls/messages.h"

#include <algorithm>

#include "tls/alert.h"
#include "tls/codec.h"

namespace fernway::tls {
namespace {

constexpr std::array<uint8_t, 32> kRetryRandom = {
    0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c, 0x02, 0x1e, 0x65, 0xb8, 0x91,
    0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb, 0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c};

base::Error malformed(const char* what) { return tlsError(Alert::decodeError, "malformed {}", what); }

}  // namespace

std::string handshakeTypeName(uint8_t type) {
    switch (static_cast<HandshakeType>(type)) {
    case HandshakeType::helloRequest: return "HelloRequest";
    case HandshakeType::clientHello: return "ClientHello";
    case HandshakeType::serverHello: return "ServerHello";
    case HandshakeType::newSessionTicket: return "NewSessionTicket";
    case HandshakeType::encryptedExtensions: return "EncryptedExtensions";
    case HandshakeType::certificate: return "Certificate";
    case HandshakeType::serverKeyExchange: return "ServerKeyExchange";
    case HandshakeType::certificateRequest: return "CertificateRequest";
    case HandshakeType::serverHelloDone: return "ServerHelloDone";
    case HandshakeType::certificateVerify: return "CertificateVerify";
    case HandshakeType::clientKeyExchange: return "ClientKeyExchange";
    case HandshakeType::finished: return "Finished";
    case HandshakeType::certificateStatus: return "CertificateStatus";
    case HandshakeType::keyUpdate: return "KeyUpdate";
    case HandshakeType::compressedCertificate: return "CompressedCertificate";
    }
    return "handshake message " + std::to_string(type);
}

base::Result<std::vector<Extension>> parseExtensions(std::span<const uint8_t> block) {
    std::vector<Extension> out;
    Reader r(block);
    while (!r.empty()) {
        Extension e{};
        if (!r.u16(e.type) || !r.block(2, e.data)) return malformed("extensions");
        if (findExtension(out, e.type)) return tlsError(Alert::illegalParameter, "duplicate extension {}", e.type);
        out.push_back(e);
    }
    return out;
}

const Extension* findExtension(const std::vector<Extension>& exts, uint16_t type) {
    auto it = std::find_if(exts.begin(), exts.end(), [type](const Extension& e) { return e.type == type; });
    return it == exts.end() ? nullptr : &*it;
}

base::Result<ServerHello> parseServerHello(std::span<const uint8_t> body) {
    ServerHello sh;
    Reader r(body);
    std::span<const uint8_t> random, extensions;
    if (!r.u16(sh.legacyVersion) || !r.bytes(32, random) || !r.block(1, sh.sessionId) || !r.u16(sh.cipherSuite) ||
        !r.u8(sh.compression))
        return malformed("ServerHello");
    if (sh.sessionId.size() > 32) return malformed("ServerHello session id");
    std::copy(random.begin(), random.end(), sh.random.begin());
    sh.isRetryRequest = sh.random == kRetryRandom;
    // Extensions may be absent altogether in a TLS 1.2 ServerHello.
    if (!r.empty()) {
        if (!r.block(2, extensions) || !r.empty()) return malformed("ServerHello");
        auto exts = parseExtensions(extensions);
        if (!exts) return exts.error();
        sh.extensions = std::move(*exts);
    }
    return sh;
}

DowngradeMark downgradeMark(const std::array<uint8_t, 32>& random) {
    static constexpr uint8_t kPrefix[7] = {0x44, 0x4f, 0x57, 0x4e, 0x47, 0x52, 0x44};  // "DOWNGRD"
    if (!std::equal(std::begin(kPrefix), std::end(kPrefix), random.begin() + 24)) return DowngradeMark::none;
    if (random[31] == 1) return DowngradeMark::tls12;
    if (random[31] == 0) return DowngradeMark::tls11;
    return DowngradeMark::none;
}

base::Result<std::string> parseServerAlpn(std::span<const uint8_t> data) {
    Reader r(data);
    Reader list({});
    std::span<const uint8_t> name;
    if (!r.sub(2, list) || !r.empty() || !list.block(1, name) || !list.empty() || name.empty())
        return malformed("ALPN extension");
    return std::string(name.begin(), name.end());
}

base::Result<CertificateList> parseCertificate13(std::span<const uint8_t> body) {
    CertificateList out;
    Reader r(body);
    Reader list({});
    if (!r.block(1, out.requestContext) || !r.sub(3, list) || !r.empty()) return malformed("Certificate");
    while (!list.empty()) {
        std::span<const uint8_t> cert, extensions;
        if (!list.block(3, cert) || !list.block(2, extensions) || cert.empty()) return malformed("Certificate entry");
        // OCSP and SCT entry extensions are offered for camouflage only; their bytes are not used.
        if (auto exts = parseExtensions(extensions); !exts) return exts.error();
        out.certificates.push_back(cert);
    }
    return out;
}

base::Result<CertificateList> parseCertificate12(std::span<const uint8_t> body) {
    CertificateList out;
    Reader r(body);
    Reader list({});
    if (!r.sub(3, list) || !r.empty()) return malformed("Certificate");
    while (!list.empty()) {
        std::span<const uint8_t> cert;
        if (!list.block(3, cert) || cert.empty()) return malformed("Certificate entry");
        out.certificates.push_back(cert);
    }
    return out;
}

base::Result<CompressedCertificate> parseCompressedCertificate(std::span<const uint8_t> body) {
    CompressedCertificate out;
    Reader r(body);
    if (!r.u16(out.algorithm) || !r.u24(out.uncompressedLength) || !r.block(3, out.data) || !r.empty() ||
        out.data.empty())
        return malformed("CompressedCertificate");
    return out;
}

base::Result<DigitallySigned> parseCertificateVerify(std::span<const uint8_t> body) {
    DigitallySigned out;
    Reader r(body);
    if (!r.u16(out.scheme) || !r.block(2, out.signature) || !r.empty() || out.signature.empty())
        return malformed("CertificateVerify");
    return out;
}

base::Result<EcdheParams> parseServerKeyExchange(std::span<const uint8_t> body) {
    EcdheParams out;
    Reader r(body);
    uint8_t curveType = 0;
    if (!r.u8(curveType) || !r.u16(out.group) || !r.block(1, out.publicKey)) return malformed("ServerKeyExchange");
    constexpr uint8_t kNamedCurve = 3;
    if (curveType != kNamedCurve) return tlsError(Alert::illegalParameter, "ServerKeyExchange without a named curve");
    out.signedParams = body.first(body.size() - r.remaining());
    if (!r.u16(out.signature.scheme) || !r.block(2, out.signature.signature) || !r.empty() ||
        out.publicKey.empty() || out.signature.signature.empty())
        return malformed("ServerKeyExchange");
    return out;
}

void appendHandshake(std::vector<uint8_t>& out, HandshakeType type, std::span<const uint8_t> body) {
    Writer w(out);
    w.u8(static_cast<uint8_t>(type));
    w.u24(static_cast<uint32_t>(body.size()));
    w.bytes(body);
}

}  // namespace fernway::tls
