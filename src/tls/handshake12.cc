// TLS 1.2 with ECDHE and AEAD suites (RFC 5246, RFC 8422, RFC 7627, RFC 5746): the server's
// flight, our key exchange and Finished, and the server's Finished.
#include <algorithm>

#include <openssl/crypto.h>

#include "tls/alert.h"
#include "tls/client_connection.h"
#include "tls/codec.h"
#include "tls/offer_check.h"
#include "tls/signature.h"

namespace fernway::tls {
namespace {

constexpr size_t kMasterSecretLength = 48, kVerifyDataLength = 12;

base::Status emptyEcho(const Extension& e, bool offered, const char* name) {
    if (!offered) return tlsError(Alert::unsupportedExtension, "unsolicited {} in ServerHello", name);
    if (!e.data.empty()) return tlsError(Alert::decodeError, "malformed {} in ServerHello", name);
    return {};
}

}  // namespace

base::Status ClientConnection::onServerHello12(const ServerHello& sh, std::span<const uint8_t> whole) {
    const ClientHelloOffer& offer = hello.offer();
    for (const auto& e : sh.extensions) {
        base::Status st;
        switch (e.type) {
        case ext::renegotiationInfo:
            // A first handshake: the server's renegotiated_connection must be empty.
            if (!offer.renegotiationInfo) st = tlsError(Alert::unsupportedExtension, "unsolicited renegotiation_info");
            else if (e.data.size() != 1 || e.data[0] != 0)
                st = tlsError(Alert::handshakeFailure, "non-empty renegotiation_info");
            break;
        case ext::extendedMasterSecret:
            st = emptyEcho(e, offer.extendedMasterSecret, "extended_master_secret");
            extendedMasterSecret = true;
            break;
        case ext::sessionTicket:
            st = emptyEcho(e, offer.sessionTicket, "session_ticket");
            ticketExpected = true;
            break;
        case ext::statusRequest:
            st = emptyEcho(e, offer.statusRequest, "status_request");
            statusExpected = true;
            break;
        case ext::serverName: st = emptyEcho(e, !offer.serverName.empty(), "server_name"); break;
        case ext::sct:
            if (!offer.sct) st = tlsError(Alert::unsupportedExtension, "unsolicited signed_certificate_timestamp");
            break;
        case ext::alpn: st = acceptAlpn(e.data); break;
        case ext::recordSizeLimit: st = acceptRecordSizeLimit(e.data, 0); break;
        case ext::ecPointFormats: break;  // every preset offers uncompressed points, which is all we use
        default:
            return tlsError(Alert::unsupportedExtension, "TLS 1.2 ServerHello carries extension {}, which was not offered",
                            e.type);
        }
        if (!st) return st;
    }
    std::copy(sh.random.begin(), sh.random.end(), serverRandom.begin());
    if (auto st = transcript.setDigest(digestByName(cipherSuite->digest)); !st) return st;
    transcript.add(whole);
    state = State::expectCertificate12;
    return {};
}

base::Status ClientConnection::onCertificate12(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    auto list = parseCertificate12(body);
    if (!list) return list.error();
    if (auto st = acceptLeaf(*list); !st) return st;
    const bool rsa = EVP_PKEY_is_a(leafKey.get(), "RSA") || EVP_PKEY_is_a(leafKey.get(), "RSA-PSS");
    const bool ec = EVP_PKEY_is_a(leafKey.get(), "EC");
    if ((cipherSuite->auth == AuthKey::rsa && !rsa) || (cipherSuite->auth == AuthKey::ecdsa && !ec))
        return tlsError(Alert::unsupportedCertificate, "certificate key does not fit {}", cipherSuite->name);
    transcript.add(whole);
    state = State::expectServerKeyExchange;
    return {};
}

base::Status ClientConnection::onServerKeyExchange(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    auto params = parseServerKeyExchange(body);
    if (!params) return params.error();
    const ClientHelloOffer& offer = hello.offer();
    if (!contains(offer.groups, params->group))
        return tlsError(Alert::illegalParameter, "server picked group 0x{:04x}, which we did not offer", params->group);
    // A key encapsulation has no place in TLS 1.2's ephemeral Diffie-Hellman exchange.
    if (params->group == group::x25519MlKem768)
        return tlsError(Alert::illegalParameter, "server picked X25519MLKEM768 (0x11ec) for TLS 1.2");
    if (!contains(offer.signatureAlgorithms, params->signature.scheme))
        return tlsError(Alert::illegalParameter, "ServerKeyExchange uses {}, which we did not offer",
                        signatureSchemeName(params->signature.scheme));
    std::vector<uint8_t> content(offer.random.begin(), offer.random.end());
    content.insert(content.end(), serverRandom.begin(), serverRandom.end());
    content.insert(content.end(), params->signedParams.begin(), params->signedParams.end());
    if (auto st = verifySignature(leafKey.get(), params->signature.scheme, content, params->signature.signature, false);
        !st)
        return base::wrapf(st.error(), "ServerKeyExchange");

    auto share = KeyShare::generate(params->group);
    if (!share)
        return tlsError(Alert::handshakeFailure, "server picked group 0x{:04x}, which the engine does not carry",
                        params->group);
    auto shared = share->agree(params->publicKey);
    if (!shared) return tlsError(Alert::illegalParameter, "invalid server key share: {}", shared.error().text());
    preMasterSecret = std::move(*shared);
    share12.emplace(std::move(*share));
    handshakeInfo.group = params->group;
    transcript.add(whole);
    state = State::expectServerHelloDone;
    return {};
}

base::Status ClientConnection::onCertificateRequest12(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    Reader r(body);
    std::span<const uint8_t> types, schemes, authorities;
    if (!r.block(1, types) || !r.block(2, schemes) || !r.block(2, authorities) || !r.empty())
        return tlsError(Alert::decodeError, "malformed CertificateRequest");
    certificateRequested = true;
    transcript.add(whole);
    return {};
}

base::Status ClientConnection::onServerHelloDone(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    if (!body.empty()) return tlsError(Alert::decodeError, "malformed ServerHelloDone");
    transcript.add(whole);
    const EVP_MD* md = transcript.digest();
    const ClientHelloOffer& offer = hello.offer();

    if (certificateRequested) {
        const uint8_t noCertificates[] = {0, 0, 0};
        writeHandshake(HandshakeType::certificate, noCertificates);
    }
    std::vector<uint8_t> keyExchange;
    Writer w(keyExchange);
    w.block(1, [&] { w.bytes(share12->publicKey()); });
    writeHandshake(HandshakeType::clientKeyExchange, keyExchange);

    std::vector<uint8_t> seed;
    base::Status derived;
    if (extendedMasterSecret) {
        auto sessionHash = transcript.current();
        if (!sessionHash) return sessionHash.error();
        derived = prf12(md, preMasterSecret, "extended master secret", sessionHash->view(),
                        masterSecret.reset(kMasterSecretLength));
    } else {
        seed.assign(offer.random.begin(), offer.random.end());
        seed.insert(seed.end(), serverRandom.begin(), serverRandom.end());
        derived = prf12(md, preMasterSecret, "master secret", seed, masterSecret.reset(kMasterSecretLength));
    }
    OPENSSL_cleanse(preMasterSecret.data(), preMasterSecret.size());
    preMasterSecret.clear();
    if (!derived) return derived;

    // key_block: client key, server key, client IV, server IV.
    const size_t keyLength = aeadKeyLength(cipherSuite->aead);
    const size_t ivLength = cipherSuite->aead == Aead::chacha20poly1305 ? kAeadIvLength : 4;
    seed.assign(serverRandom.begin(), serverRandom.end());
    seed.insert(seed.end(), offer.random.begin(), offer.random.end());
    std::array<uint8_t, 2 * 32 + 2 * kAeadIvLength> keyBlock{};
    const auto block = std::span(keyBlock).first(2 * keyLength + 2 * ivLength);
    const auto derivedBlock = prf12(md, masterSecret.view(), "key expansion", seed, block);
    auto client = RecordCipher::create(cipherSuite->aead, kTls12, block.subspan(0, keyLength),
                                       block.subspan(2 * keyLength, ivLength), RecordCipher::Direction::seal);
    auto server = RecordCipher::create(cipherSuite->aead, kTls12, block.subspan(keyLength, keyLength),
                                       block.subspan(2 * keyLength + ivLength, ivLength), RecordCipher::Direction::open);
    OPENSSL_cleanse(keyBlock.data(), keyBlock.size());
    if (!derivedBlock) return derivedBlock;
    if (!client || !server) return tlsError(Alert::internalError, "record cipher setup failed");
    pendingReadCipher = std::move(*server);

    writeChangeCipherSpec();
    writeCipher = std::move(*client);
    auto hash = transcript.current();
    if (!hash) return hash.error();
    std::array<uint8_t, kVerifyDataLength> verifyData{};
    if (auto st = prf12(md, masterSecret.view(), "client finished", hash->view(), verifyData); !st) return st;
    writeHandshake(HandshakeType::finished, verifyData);
    share12.reset();
    state = State::expectChangeCipherSpec12;
    return {};
}

base::Status ClientConnection::onFinished12(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
    auto hash = transcript.current();
    if (!hash) return hash.error();
    std::array<uint8_t, kVerifyDataLength> expected{};
    if (auto st = prf12(transcript.digest(), masterSecret.view(), "server finished", hash->view(), expected); !st)
        return st;
    if (body.size() != expected.size() || CRYPTO_memcmp(body.data(), expected.data(), expected.size()) != 0)
        return tlsError(Alert::decryptError, "server Finished does not verify");
    transcript.add(whole);
    masterSecret = Secret();
    leafKey.reset();
    keyChanged = false;
    handshakeInfo.complete = true;
    state = State::traffic;
    return {};
}

}  // namespace fernway::tls
