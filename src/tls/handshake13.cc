// The TLS 1.3 server flight after ServerHello, our Finished, and key updates.
#include <algorithm>

#include <openssl/crypto.h>

#include "tls/alert.h"
#include "tls/cert_compression.h"
#include "tls/client_connection.h"
#include "tls/codec.h"
#include "tls/offer_check.h"
#include "tls/signature.h"

namespace fernway::tls {
namespace {

struct TrafficKeys {
    std::array<uint8_t, 32> key{};
    std::array<uint8_t, kAeadIvLength> iv{};
    ~TrafficKeys() {
        OPENSSL_cleanse(key.data(), key.size());
        OPENSSL_cleanse(iv.data(), iv.size());
    }
};

}  // namespace

base::Status ClientConnection::installCipher(std::optional<RecordCipher>& slot, const Secret& secret,
                                             RecordCipher::Direction d) {
    const EVP_MD* md = schedule_->digest();
    const size_t keyLength = aeadKeyLength(suite_->aead);
    TrafficKeys keys;
    const auto key = std::span(keys.key).first(keyLength);
    if (auto st = hkdfExpandLabel(md, secret.view(), "key", {}, key); !st) return st;
    if (auto st = hkdfExpandLabel(md, secret.view(), "iv", {}, keys.iv); !st) return st;
    auto cipher = RecordCipher::create(suite_->aead, kTls13, key, keys.iv, d);
    if (!cipher) return cipher.error();
    slot = std::move(*cipher);
    return {};
}

base::Status ClientConnection::onEncryptedExtensions(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    Reader r(body);
    std::span<const uint8_t> block;
    if (!r.block(2, block) || !r.empty()) return tlsError(Alert::decodeError, "malformed EncryptedExtensions");
    auto exts = parseExtensions(block);
    if (!exts) return exts.error();
    const ClientHelloOffer& offer = hello_.offer();
    for (const auto& e : *exts) {
        switch (e.type) {
        case ext::serverName:
            if (!e.data.empty() || offer.serverName.empty())
                return tlsError(Alert::illegalParameter, "unexpected server_name in EncryptedExtensions");
            break;
        case ext::alpn:
            if (auto st = acceptAlpn(e.data); !st) return st;
            break;
        case ext::recordSizeLimit:
            // The limit counts the inner content type byte in TLS 1.3.
            if (auto st = acceptRecordSizeLimit(e.data, 1); !st) return st;
            break;
        case ext::applicationSettings:
            if (offer.applicationSettings.empty()) return tlsError(Alert::unsupportedExtension, "unsolicited ALPS");
            applicationSettings_ = true;
            break;
        case ext::supportedGroups:       // informational only
        case ext::encryptedClientHello:  // retry configs answer a GREASE ECH offer: never used
            break;
        default:
            return tlsError(Alert::unsupportedExtension, "EncryptedExtensions carries extension {}, which was not offered",
                            e.type);
        }
    }
    if (applicationSettings_ && !contains(offer.applicationSettings, info_.alpn))
        return tlsError(Alert::illegalParameter, "ALPS for a protocol it was not offered for");
    transcript_.add(whole);
    state_ = State::expectCertificateOrRequest;
    return {};
}

base::Status ClientConnection::onCertificateRequest13(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    Reader r(body);
    std::span<const uint8_t> context, extensions;
    if (!r.block(1, context) || !r.block(2, extensions) || !r.empty())
        return tlsError(Alert::decodeError, "malformed CertificateRequest");
    if (auto exts = parseExtensions(extensions); !exts) return exts.error();
    certificateRequested_ = true;
    certificateRequestContext_.assign(context.begin(), context.end());
    transcript_.add(whole);
    state_ = State::expectCertificate;
    return {};
}

base::Status ClientConnection::acceptLeaf(const CertificateList& list) {
    if (list.certificates.empty()) return tlsError(Alert::decodeError, "server sent no certificate");
    auto leaf = parseLeafCertificate(list.certificates.front());
    if (!leaf) return leaf.error();
    leafKey_ = std::move(leaf->publicKey);
    info_.leafDnsNames = std::move(leaf->dnsNames);
    info_.leafCommonName = std::move(leaf->commonName);
    info_.peerCertificates.clear();
    for (const auto& der : list.certificates) info_.peerCertificates.emplace_back(der.begin(), der.end());
    return {};
}

base::Status ClientConnection::onCertificate13(std::span<const uint8_t> certificateBody,
                                               std::span<const uint8_t> whole) {
    auto list = parseCertificate13(certificateBody);
    if (!list) return list.error();
    if (!list->requestContext.empty())
        return tlsError(Alert::illegalParameter, "server Certificate with a request context");
    if (auto st = acceptLeaf(*list); !st) return st;
    transcript_.add(whole);
    state_ = State::expectCertificateVerify;
    return {};
}

base::Status ClientConnection::onCompressedCertificate(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    auto compressed = parseCompressedCertificate(body);
    if (!compressed) return compressed.error();
    if (!contains(hello_.offer().certCompression, compressed->algorithm))
        return tlsError(Alert::illegalParameter, "certificate compressed with algorithm {}, which we did not offer",
                        compressed->algorithm);
    auto certificate = decompressCertificate(compressed->algorithm, compressed->data, compressed->uncompressedLength);
    if (!certificate) return certificate.error();
    info_.certificateCompression = compressed->algorithm;
    // The transcript takes the message as received, not the decompressed Certificate.
    return onCertificate13(*certificate, whole);
}

base::Status ClientConnection::onCertificateVerify(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    auto cv = parseCertificateVerify(body);
    if (!cv) return cv.error();
    if (!contains(hello_.offer().signatureAlgorithms, cv->scheme))
        return tlsError(Alert::illegalParameter, "CertificateVerify uses {}, which we did not offer",
                        signatureSchemeName(cv->scheme));
    auto hash = transcript_.current();
    if (!hash) return hash.error();
    if (auto st = verifySignature(leafKey_.get(), cv->scheme, certificateVerifyContent(hash->view()), cv->signature, true);
        !st)
        return base::wrapf(st.error(), "CertificateVerify");
    transcript_.add(whole);
    state_ = State::expectFinished;
    return {};
}

base::Status ClientConnection::onFinished13(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    const EVP_MD* md = schedule_->digest();
    auto hash = transcript_.current();
    if (!hash) return hash.error();
    auto expected = finishedVerifyData13(md, serverSecret_.view(), hash->view());
    if (!expected) return expected.error();
    if (body.size() != expected->size() || CRYPTO_memcmp(body.data(), expected->view().data(), body.size()) != 0)
        return tlsError(Alert::decryptError, "server Finished does not verify");
    transcript_.add(whole);
    keyChanged_ = true;

    auto serverFinishedHash = transcript_.current();
    if (!serverFinishedHash) return serverFinishedHash.error();
    if (auto st = schedule_->enterMaster(); !st) return st;
    auto clientApp = schedule_->clientApplicationSecret(serverFinishedHash->view());
    auto serverApp = schedule_->serverApplicationSecret(serverFinishedHash->view());
    if (!clientApp || !serverApp) return tlsError(Alert::internalError, "application secret derivation failed");

    // Our second flight, under the client handshake key.
    if (!changeCipherSpecSent_) writeChangeCipherSpec();
    if (applicationSettings_) {
        // ALPS: our settings for the negotiated protocol, which are empty.
        const uint8_t extensions[] = {0x00, 0x04, ext::applicationSettings >> 8, ext::applicationSettings & 0xff, 0, 0};
        writeHandshake(HandshakeType::encryptedExtensions, extensions);
    }
    if (certificateRequested_) {
        std::vector<uint8_t> certificate;
        Writer w(certificate);
        w.block(1, [&] { w.bytes(certificateRequestContext_); });
        w.u24(0);  // no certificate: we have none to offer
        writeHandshake(HandshakeType::certificate, certificate);
    }
    auto clientHash = transcript_.current();
    if (!clientHash) return clientHash.error();
    auto verifyData = finishedVerifyData13(md, clientSecret_.view(), clientHash->view());
    if (!verifyData) return verifyData.error();
    writeHandshake(HandshakeType::finished, verifyData->view());

    clientSecret_ = *clientApp;
    serverSecret_ = *serverApp;
    if (auto st = installCipher(readCipher_, serverSecret_, RecordCipher::Direction::open); !st) return st;
    if (auto st = installCipher(writeCipher_, clientSecret_, RecordCipher::Direction::seal); !st) return st;
    leafKey_.reset();
    schedule_.emplace(md);  // drops the master secret: only the traffic secrets are needed from here
    info_.complete = true;
    state_ = State::traffic;
    return {};
}

base::Status ClientConnection::onKeyUpdate(std::span<const uint8_t> body) {
    if (body.size() != 1 || body[0] > 1) return tlsError(Alert::illegalParameter, "malformed KeyUpdate");
    auto next = nextTrafficSecret(schedule_->digest(), serverSecret_.view());
    if (!next) return next.error();
    serverSecret_ = *next;
    if (auto st = installCipher(readCipher_, serverSecret_, RecordCipher::Direction::open); !st) return st;
    keyChanged_ = true;
    if (body[0] == 1 && !closeSent_) return updateKeys(false);
    return {};
}

base::Status ClientConnection::updateKeys(bool requestPeerUpdate) {
    if (error_) return *error_;
    if (state_ != State::traffic || info_.version != kTls13 || closeSent_)
        return base::errorf("key update needs an open TLS 1.3 connection");
    const uint8_t request = requestPeerUpdate ? 1 : 0;
    writeHandshake(HandshakeType::keyUpdate, std::span(&request, 1));
    auto next = nextTrafficSecret(schedule_->digest(), clientSecret_.view());
    if (!next) return next.error();
    clientSecret_ = *next;
    return installCipher(writeCipher_, clientSecret_, RecordCipher::Direction::seal);
}

}  // namespace fernway::tls
