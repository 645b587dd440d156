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

// Holds the expanded key and IV just long enough to build a cipher; the destructor wipes both on
// each return path of installCipher, early errors included. A key can take at most these 32 bytes,
// so aeadKeyLength must not return more.
struct TrafficKeys {
    std::array<uint8_t, 32> key{};
    std::array<uint8_t, kAeadIvLength> iv{};
    ~TrafficKeys() {
        OPENSSL_cleanse(key.data(), key.size());
        OPENSSL_cleanse(iv.data(), iv.size());
    }
};

}  // namespace

// Expands a traffic secret into a key and an IV with the suite's hash, then builds the record
// cipher for one direction. The slot is assigned last, so a failed expansion or create leaves the
// cipher already in it untouched. Both schedule and cipherSuite must be set before a call.
base::Status ClientConnection::installCipher(std::optional<RecordCipher>& slot, const Secret& secret,
                                             RecordCipher::Direction d) {
    const EVP_MD* md = schedule->digest();
    const size_t keyLength = aeadKeyLength(cipherSuite->aead);
    TrafficKeys keys;
    // A suite with a 16-byte key uses the first 16 of the 32 bytes. The span's length is also the
    // length HKDF is asked for, and since that goes into the label, a wrong length would give a
    // different key, not a truncated one.
    const auto key = std::span(keys.key).first(keyLength);
    if (auto st = hkdfExpandLabel(md, secret.view(), "key", {}, key); !st) return st;
    if (auto st = hkdfExpandLabel(md, secret.view(), "iv", {}, keys.iv); !st) return st;
    auto cipher = RecordCipher::create(cipherSuite->aead, kTls13, key, keys.iv, d);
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
    const ClientHelloOffer& offer = hello.offer();
    for (const auto& e : *exts) {
        switch (e.type) {
        case ext::serverName:
            // The server's acknowledgement carries no data and makes sense only if we sent a name.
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
        case ext::applicationSettingsNew:
            // The two code points are alternatives: only the one our hello used is accepted, and
            // onFinished13 answers with that same one.
            if (e.type != offer.applicationSettingsCode)
                return tlsError(Alert::unsupportedExtension, "unsolicited ALPS");
            applicationSettings = true;
            break;
        case ext::supportedGroups:       // informational only
        case ext::encryptedClientHello:  // retry configs answer a GREASE ECH offer: never used
            break;
        default:
            return tlsError(Alert::unsupportedExtension, "EncryptedExtensions carries extension {}, which was not offered",
                            e.type);
        }
    }
    // This waits until the loop is done because ALPS may precede ALPN in the list, and the
    // protocol is settled only once the whole list has been read.
    if (applicationSettings && !contains(offer.applicationSettings, handshakeInfo.alpn))
        return tlsError(Alert::illegalParameter, "ALPS for a protocol it was not offered for");
    transcript.add(whole);
    state = State::expectCertificateOrRequest;
    return {};
}

base::Status ClientConnection::onCertificateRequest13(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    Reader r(body);
    std::span<const uint8_t> context, extensions;
    if (!r.block(1, context) || !r.block(2, extensions) || !r.empty())
        return tlsError(Alert::decodeError, "malformed CertificateRequest");
    // The list is parsed only to reject a malformed one. Its contents do not influence our answer,
    // which is an empty certificate whatever they ask for.
    if (auto exts = parseExtensions(extensions); !exts) return exts.error();
    certificateRequested = true;
    // The context is copied because the span merely views this message, while onFinished13 has to
    // echo the bytes several messages later.
    certificateRequestContext.assign(context.begin(), context.end());
    transcript.add(whole);
    state = State::expectCertificate;
    return {};
}

// Parses the first certificate as the leaf and keeps its key for onCertificateVerify; the others
// are only stored as DER. Nothing is stored until the leaf has parsed, and the clear() makes the
// list replace an earlier one instead of growing it.
base::Status ClientConnection::acceptLeaf(const CertificateList& list) {
    if (list.certificates.empty()) return tlsError(Alert::decodeError, "server sent no certificate");
    auto leaf = parseLeafCertificate(list.certificates.front());
    if (!leaf) return leaf.error();
    leafKey = std::move(leaf->publicKey);
    handshakeInfo.leafDnsNames = std::move(leaf->dnsNames);
    handshakeInfo.leafCommonName = std::move(leaf->commonName);
    handshakeInfo.peerCertificates.clear();
    for (const auto& der : list.certificates) handshakeInfo.peerCertificates.emplace_back(der.begin(), der.end());
    return {};
}

base::Status ClientConnection::onCertificate13(std::span<const uint8_t> certificateBody,
                                               std::span<const uint8_t> whole) {
    auto list = parseCertificate13(certificateBody);
    if (!list) return list.error();
    if (!list->requestContext.empty())
        return tlsError(Alert::illegalParameter, "server Certificate with a request context");
    if (auto st = acceptLeaf(*list); !st) return st;
    // With no authenticator set, or when it declines the leaf, the flag is false and the handshake
    // goes on. onCertificateVerify reads the flag to decide about Ed25519.
    handshakeInfo.leafAuthenticated = leafAuthenticator && leafAuthenticator(list->certificates.front());
    transcript.add(whole);
    state = State::expectCertificateVerify;
    return {};
}

base::Status ClientConnection::onCompressedCertificate(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    auto compressed = parseCompressedCertificate(body);
    if (!compressed) return compressed.error();
    // Checked before decompressing, so data in a format we did not offer never reaches a
    // decompressor.
    if (!contains(hello.offer().certCompression, compressed->algorithm))
        return tlsError(Alert::illegalParameter, "certificate compressed with algorithm {}, which we did not offer",
                        compressed->algorithm);
    auto certificate = decompressCertificate(compressed->algorithm, compressed->data, compressed->uncompressedLength);
    if (!certificate) return certificate.error();
    handshakeInfo.certificateCompression = compressed->algorithm;
    // The transcript takes the message as received, not the decompressed Certificate.
    return onCertificate13(*certificate, whole);
}

base::Status ClientConnection::onCertificateVerify(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    auto cv = parseCertificateVerify(body);
    if (!cv) return cv.error();
    // The scheme has to come from our hello, with one exception: Ed25519 is also taken when the
    // leaf authenticator accepted this leaf. The signature itself is verified below in either
    // case.
    const bool provenEd25519 = handshakeInfo.leafAuthenticated && cv->scheme == kEd25519Scheme;
    if (!contains(hello.offer().signatureAlgorithms, cv->scheme) && !provenEd25519)
        return tlsError(Alert::illegalParameter, "CertificateVerify uses {}, which we did not offer",
                        signatureSchemeName(cv->scheme));
    // The signature covers the messages up to and including Certificate, so the hash is read
    // before this message is added. Adding it first would make valid signatures fail.
    auto hash = transcript.current();
    if (!hash) return hash.error();
    if (auto st = verifySignature(leafKey.get(), cv->scheme, certificateVerifyContent(hash->view()), cv->signature, true);
        !st)
        return base::wrapf(st.error(), "CertificateVerify");
    transcript.add(whole);
    state = State::expectFinished;
    return {};
}

// Checks the server's Finished, derives the application secrets, sends our second flight and swaps
// both ciphers. The order is strict, because steps read a transcript hash or a secret that later
// steps change.
base::Status ClientConnection::onFinished13(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    const EVP_MD* md = schedule->digest();
    auto hash = transcript.current();
    if (!hash) return hash.error();
    // serverSecret is still the handshake traffic secret here, and the hash stops just before this
    // Finished.
    auto expected = finishedVerifyData13(md, serverSecret.view(), hash->view());
    if (!expected) return expected.error();
    // The size test comes first so that the comparison cannot read past either buffer.
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (body.size() != expected->size() || CRYPTO_memcmp(body.data(), expected->view().data(), body.size()) != 0)
        return tlsError(Alert::decryptError, "server Finished does not verify");
    transcript.add(whole);
    keyChanged = true;

    // The application secrets are bound to the transcript through the server's Finished. They are
    // derived before our own messages are written, which must not enter this hash.
    auto serverFinishedHash = transcript.current();
    if (!serverFinishedHash) return serverFinishedHash.error();
    if (auto st = schedule->enterMaster(); !st) return st;
    auto clientApp = schedule->clientApplicationSecret(serverFinishedHash->view());
    auto serverApp = schedule->serverApplicationSecret(serverFinishedHash->view());
    if (!clientApp || !serverApp) return tlsError(Alert::internalError, "application secret derivation failed");

    // Our second flight, under the client handshake key.
    if (!changeCipherSpecSent) writeChangeCipherSpec();
    if (applicationSettings) {
        // ALPS: our settings for the negotiated protocol, which are empty.
        const uint16_t code = hello.offer().applicationSettingsCode;
        // A two-byte block length of 4, then the code and a zero data length. For a code of 0x1234
        // the bytes are 00 04 12 34 00 00.
        const uint8_t extensions[] = {0x00, 0x04, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0, 0};
        writeHandshake(HandshakeType::encryptedExtensions, extensions);
    }
    if (certificateRequested) {
        std::vector<uint8_t> certificate;
        Writer w(certificate);
        // The request's context goes back unchanged, behind its one-byte length. With an empty
        // context the whole body is 00 00 00 00: one length byte and the three of the empty list.
        w.block(1, [&] { w.bytes(certificateRequestContext); });
        w.u24(0);  // no certificate: we have none to offer
        writeHandshake(HandshakeType::certificate, certificate);
    }
    // Read again because our Finished must also cover whatever was written just above, which
    // depends on the two flags.
    auto clientHash = transcript.current();
    if (!clientHash) return clientHash.error();
    auto verifyData = finishedVerifyData13(md, clientSecret.view(), clientHash->view());
    if (!verifyData) return verifyData.error();
    writeHandshake(HandshakeType::finished, verifyData->view());

    // Replaced only now, since the handshake secret was needed for verifyData and our Finished had
    // to leave under the handshake write cipher.
    clientSecret = *clientApp;
    serverSecret = *serverApp;
    if (auto st = installCipher(readCipher, serverSecret, RecordCipher::Direction::open); !st) return st;
    if (auto st = installCipher(writeCipher, clientSecret, RecordCipher::Direction::seal); !st) return st;
    leafKey.reset();
    // The schedule is recreated rather than reset because later key updates still ask it for the
    // digest.
    schedule.emplace(md);  // drops the master secret: only the traffic secrets are needed from here
    handshakeInfo.complete = true;
    state = State::traffic;
    return {};
}

// Moves the reading side one secret forward. The peer sends this message under its old key and
// everything after it under the new one, so the read cipher is replaced at once.
base::Status ClientConnection::onKeyUpdate(std::span<const uint8_t> body) {
    if (body.size() != 1 || body[0] > 1) return tlsError(Alert::illegalParameter, "malformed KeyUpdate");
    auto next = nextTrafficSecret(schedule->digest(), serverSecret.view());
    if (!next) return next.error();
    serverSecret = *next;
    if (auto st = installCipher(readCipher, serverSecret, RecordCipher::Direction::open); !st) return st;
    keyChanged = true;
    // A body of 1 asks us to update too. We answer with false, which writes a 0, because two sides
    // that kept requesting would never stop. After closeSent the answer is skipped, as updateKeys
    // would return an error.
    if (body[0] == 1 && !closeSent) return updateKeys(false);
    return {};
}

base::Status ClientConnection::updateKeys(bool requestPeerUpdate) {
    if (firstError) return *firstError;
    if (state != State::traffic || handshakeInfo.version != kTls13 || closeSent)
        return base::errorf("key update needs an open TLS 1.3 connection");
    const uint8_t request = requestPeerUpdate ? 1 : 0;
    // The KeyUpdate has to be sealed under the current key, so it is written before the secret
    // advances. Installing the new cipher first would leave the peer unable to read it.
    writeHandshake(HandshakeType::keyUpdate, std::span(&request, 1));
    auto next = nextTrafficSecret(schedule->digest(), clientSecret.view());
    if (!next) return next.error();
    clientSecret = *next;
    return installCipher(writeCipher, clientSecret, RecordCipher::Direction::seal);
}

}  // namespace fernway::tls
