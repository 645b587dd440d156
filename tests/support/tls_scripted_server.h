// A scripted TLS 1.3 server built from the engine's own primitives. Unit tests and fuzz targets
// use it to walk the client into states no well-behaved peer reaches: every message can be
// replaced, bent or left out. It implements only what those tests need (x25519 or
// X25519MLKEM768, no HRR of its own unless asked, one certificate).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "crypto/ml_kem.h"
#include "tls/cipher_suite.h"
#include "tls/codec.h"
#include "tls/key_exchange.h"
#include "tls/key_schedule.h"
#include "tls/messages.h"
#include "tls/openssl_ptr.h"
#include "tls/record.h"
#include "tls/record_cipher.h"
#include "tls/transcript.h"

namespace fernway::tls::test {

// Plays the server side of a TLS 1.3 handshake by hand, so a test picks each message and may bend
// it. readClientHello turns the client's first flight into the view that a ScriptedServer13 is
// built from. Calls then follow the wire: serverHelloBody makes the shared secret, serverHello
// installs handshake keys, message seals the rest of the flight, and finished moves sending to the
// application key. openClient reads the replies. The transcript and the current secrets are shared
// by these steps, so a body that signs or authenticates the transcript has to be built just before
// its own message is added.
struct SplitRecord {
    ContentType type;
    std::vector<uint8_t> payload;
};

// The plaintext records in `bytes` (headers checked only for length).
inline std::vector<SplitRecord> splitRecords(std::span<const uint8_t> bytes) {
    std::vector<SplitRecord> out;
    // Stops at the first incomplete record and drops it: a header announcing 10 bytes with 8
    // behind it leaves 13 bytes where 15 are needed. A record with an empty payload still advances
    // by its header, so the loop ends.
    while (auto h = peekRecordHeader(bytes)) {
        if (bytes.size() < kRecordHeaderLength + h->length) break;
        auto body = bytes.subspan(kRecordHeaderLength, h->length);
        out.push_back({h->type, {body.begin(), body.end()}});
        bytes = bytes.subspan(kRecordHeaderLength + h->length);
    }
    return out;
}

// The default version is TLS 1.2 because TLS 1.3 keeps that value in its record headers; a test
// can pass another to see how the client takes it.
inline std::vector<uint8_t> plaintextRecord(ContentType type, std::span<const uint8_t> payload,
                                            uint16_t version = kTls12) {
    std::vector<uint8_t> out(kRecordHeaderLength + payload.size());
    writeRecordHeader(out.data(), type, version, payload.size());
    std::copy(payload.begin(), payload.end(), out.begin() + kRecordHeaderLength);
    return out;
}

// Prefixes the body with the one-byte type and three-byte length, so a 3-byte body gives 7 bytes.
// The transcript hashes this form, without a record header.
inline std::vector<uint8_t> handshakeMessage(HandshakeType type, std::span<const uint8_t> body) {
    std::vector<uint8_t> out;
    appendHandshake(out, type, body);
    return out;
}

struct TestIdentity {
    EvpPkeyPtr key;
    std::vector<uint8_t> der;  // self-signed, CN and SAN www.example.com
};

// "P-256", "P-384" or "RSA"; Ed25519 as "ED25519".
inline TestIdentity makeIdentity(const std::string& kind) {
    // Any kind other than the two named here goes to OpenSSL as a curve name.
    TestIdentity id;
    if (kind == "RSA") id.key.reset(EVP_RSA_gen(2048));
    else if (kind == "ED25519") id.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    else id.key.reset(EVP_EC_gen(kind.c_str()));
    X509Ptr cert(X509_new());
    // The field counts from zero, so 2 means X.509 v3, the version that allows the subjectAltName
    // extension added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // Valid from now for 86400 seconds, one day, so an identity is made for the run and not
    // stored.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), id.key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("www.example.com"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:www.example.com");
    // X509_add_ext stores a copy, which leaves the original to be freed here.
    X509_add_ext(cert.get(), san, -1);
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers every field set above. Ed25519 takes no
    // separate digest and fails to sign if given one.
    X509_sign(cert.get(), id.key.get(), kind == "ED25519" ? nullptr : EVP_sha256());
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, hence the OPENSSL_free once
    // the bytes are copied.
    const int n = i2d_X509(cert.get(), &der);
    id.der.assign(der, der + n);
    OPENSSL_free(der);
    return id;
}

// Signs `content` with the scheme's hash and padding.
inline std::vector<uint8_t> sign(EVP_PKEY* key, uint16_t scheme, std::span<const uint8_t> content) {
    // The high byte picks the hash for the 0x05xx schemes: 0x0503 shifts to 5 and gives SHA384,
    // while 0x0403 shifts to 4 and falls through to SHA256. 0x0804 and 0x0805 share a high byte,
    // so the latter is named on its own. A null digest leaves hashing to the key's algorithm.
    const char* digest = scheme == 0x0807 ? nullptr : (scheme >> 8) == 5 || scheme == 0x0805 ? "SHA384" : "SHA256";
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestSignInit_ex(ctx.get(), &pctx, digest, nullptr, nullptr, key, nullptr);
    // TLS 1.3 requires PSS with a salt as long as the digest; OpenSSL would otherwise use PKCS#1
    // v1.5 padding for an RSA key. The context owns pctx, so it is not freed here.
    if (scheme == 0x0804 || scheme == 0x0805) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    size_t n = 0;
    // The first call only reports the largest possible size. An ECDSA signature is DER and often
    // shorter, so the vector is cut to the size the second call returns.
    EVP_DigestSign(ctx.get(), nullptr, &n, content.data(), content.size());
    std::vector<uint8_t> sig(n);
    EVP_DigestSign(ctx.get(), sig.data(), &n, content.data(), content.size());
    sig.resize(n);
    return sig;
}

// The server's side of X25519MLKEM768 for a client's 1216-byte share: its own share (the
// ML-KEM ciphertext, then its X25519 key) and both halves of the secret.
struct HybridResponse {
    std::vector<uint8_t> serverShare;
    std::vector<uint8_t> mlKemSecret, x25519Secret;
    // The ML-KEM half comes first, in the same order as the shares. The client joins its halves
    // the same way, and swapping them would give the two sides different keys.
    std::vector<uint8_t> sharedSecret() const {
        std::vector<uint8_t> out = mlKemSecret;
        out.insert(out.end(), x25519Secret.begin(), x25519Secret.end());
        return out;
    }
};

// Splits the client's 1216 bytes into a 1184-byte ML-KEM-768 key and a 32-byte X25519 key, and
// answers with 1088 + 32 = 1120 bytes. Returns nullopt on a wrong size, or when either half fails.
inline std::optional<HybridResponse> respondToHybridShare(std::span<const uint8_t> clientShare) {
    if (clientShare.size() != kHybridClientShareSize) return std::nullopt;
    auto sealed = crypto::mlkem768::encapsulate(clientShare.first(crypto::mlkem768::kEncapsulationKeySize));
    auto x25519 = KeyShare::generate(group::x25519);
    if (!sealed || !x25519) return std::nullopt;
    auto secret = x25519->agree(clientShare.last(kX25519KeySize));
    if (!secret) return std::nullopt;
    HybridResponse out;
    out.serverShare.assign(sealed->ciphertext.begin(), sealed->ciphertext.end());
    out.serverShare.insert(out.serverShare.end(), x25519->publicKey().begin(), x25519->publicKey().end());
    out.mlKemSecret.assign(sealed->sharedSecret.bytes().begin(), sealed->sharedSecret.bytes().end());
    out.x25519Secret = std::move(*secret);
    return out;
}

class ScriptedServer13 {
public:
    // Holds copies, so the flight's buffer may go away. A share the client did not offer stays
    // empty.
    struct ClientHelloView {
        std::vector<uint8_t> message;  // the whole ClientHello handshake message
        std::vector<uint8_t> random, sessionId, x25519Share, hybridShare;
    };

    // The ClientHello in the client's first flight (the first handshake record).
    static std::optional<ClientHelloView> readClientHello(std::span<const uint8_t> flight) {
        // Only the first handshake record is tried, and it must hold the whole ClientHello: one
        // split over several records is not put together again.
        for (const auto& rec : splitRecords(flight)) {
            if (rec.type != ContentType::handshake) continue;
            ClientHelloView ch;
            ch.message = rec.payload;
            // Skips the handshake header, one type byte and three length bytes.
            tls::Reader r(std::span(rec.payload).subspan(4));
            uint16_t version = 0;
            std::span<const uint8_t> random, sid, suites, compression, exts;
            if (!r.u16(version) || !r.bytes(32, random) || !r.block(1, sid) || !r.block(2, suites) ||
                !r.block(1, compression) || !r.block(2, exts))
                return std::nullopt;
            ch.random.assign(random.begin(), random.end());
            ch.sessionId.assign(sid.begin(), sid.end());
            auto parsed = parseExtensions(exts);
            if (!parsed) return std::nullopt;
            if (const auto* ks = findExtension(*parsed, ext::keyShare)) {
                tls::Reader k(ks->data);
                tls::Reader list({});
                k.sub(2, list);
                uint16_t group = 0;
                std::span<const uint8_t> key;
                // Groups other than these two are passed over. If a group appears twice, the later
                // share replaces the earlier one.
                while (list.u16(group) && list.block(2, key))
                    if (group == group::x25519) ch.x25519Share.assign(key.begin(), key.end());
                    else if (group == group::x25519MlKem768)
                        ch.hybridShare.assign(key.begin(), key.end());
            }
            return ch;
        }
        return std::nullopt;
    }

    // The suite must be one that findCipherSuite knows, since its digest is read at once. Both the
    // transcript and the key schedule run on that digest.
    ScriptedServer13(ClientHelloView ch, uint16_t suite = 0x1301)
        : hello(std::move(ch)),
          cipherSuite(findCipherSuite(suite)),
          md(digestByName(cipherSuite->digest)),
          schedule(md) {
        transcript.add(hello.message);
        (void)transcript.setDigest(md);
    }

    // ServerHello body with the usual extensions, the key share for `group` (x25519 or
    // X25519MLKEM768) answering the client's; `extraExtensions` is appended raw.
    std::vector<uint8_t> serverHelloBody(std::span<const uint8_t> extraExtensions = {},
                                         uint16_t group = group::x25519) {
        // The secret is kept in `shared` for serverHello to use, so a second call replaces it and
        // only the newest body matches the keys. Asking for the hybrid group when the client sent
        // no such share throws from value().
        std::vector<uint8_t> ourShare;
        if (group == group::x25519MlKem768) {
            auto response = respondToHybridShare(hello.hybridShare).value();
            ourShare = response.serverShare;
            shared = response.sharedSecret();
        } else {
            auto share = KeyShare::generate(group::x25519).value();
            ourShare.assign(share.publicKey().begin(), share.publicKey().end());
            shared = share.agree(hello.x25519Share).value();
        }
        std::vector<uint8_t> body;
        Writer w(body);
        // The legacy version field stays at TLS 1.2; the real choice travels in supported_versions
        // below.
        w.u16(kTls12);
        // A fixed filler that equals neither the HelloRetryRequest random nor a downgrade marker,
        // both of which a client treats specially.
        std::vector<uint8_t> random(32, 0x5a);
        w.bytes(random);
        // The client compares this with the session id it sent, so it is echoed unchanged.
        w.block(1, [&] { w.bytes(hello.sessionId); });
        w.u16(cipherSuite->id);
        w.u8(0);
        w.block(2, [&] {
            w.u16(ext::supportedVersions);
            // In a ServerHello this extension is one bare version, with no list length before it.
            // The key share below is likewise a single entry.
            w.u16(2);
            w.u16(kTls13);
            w.u16(ext::keyShare);
            w.block(2, [&] {
                w.u16(group);
                w.block(2, [&] { w.bytes(ourShare); });
            });
            // Written inside the block, so the extensions' total length counts these bytes even
            // when they are malformed.
            w.bytes(extraExtensions);
        });
        return body;
    }

    // The ServerHello record; installs the handshake keys the rest of the flight uses.
    std::vector<uint8_t> serverHello(std::span<const uint8_t> body) {
        const auto message = handshakeMessage(HandshakeType::serverHello, body);
        // Added before the secrets are derived, because the handshake secrets cover ClientHello
        // through ServerHello.
        transcript.add(message);
        // Without an earlier serverHelloBody there is no secret and no keys are installed: the
        // record can still be sent, but nothing can be sealed after it.
        if (shared) {
            (void)schedule.enterHandshake(*shared);
            auto hash = *transcript.current();
            clientSecret = *schedule.clientHandshakeSecret(hash.view());
            serverSecret = *schedule.serverHandshakeSecret(hash.view());
            write = cipher(serverSecret, RecordCipher::Direction::seal);
            read = cipher(clientSecret, RecordCipher::Direction::open);
        }
        return plaintextRecord(ContentType::handshake, message);
    }

    // One handshake message, added to the transcript and protected under the current key.
    std::vector<uint8_t> message(HandshakeType type, std::span<const uint8_t> body) {
        // The transcript takes the message as given, bent or not. To send bytes that the
        // transcript should not see, call protect directly.
        const auto m = handshakeMessage(type, body);
        transcript.add(m);
        return protect(ContentType::handshake, m);
    }

    // Needs the keys from serverHello. TLS 1.3 numbers records in the nonce, so they must reach
    // the client in the order they were sealed.
    std::vector<uint8_t> protect(ContentType type, std::span<const uint8_t> payload) {
        std::vector<uint8_t> out(kRecordHeaderLength + payload.size() + write->overhead());
        (void)write->seal(type, payload, out);
        return out;
    }

    static std::vector<uint8_t> encryptedExtensionsBody(std::span<const uint8_t> extensions = {}) {
        std::vector<uint8_t> body;
        Writer w(body);
        w.block(2, [&] { w.bytes(extensions); });
        return body;
    }

    // One certificate and no entry extensions. A 500-byte certificate makes a list of 3 + 500 + 2
    // = 505 bytes and a body of 1 + 3 + 505 = 509.
    static std::vector<uint8_t> certificateBody(std::span<const uint8_t> der) {
        std::vector<uint8_t> body;
        Writer w(body);
        w.u8(0);  // request context
        w.block(3, [&] {
            w.block(3, [&] { w.bytes(der); });
            w.u16(0);  // entry extensions
        });
        return body;
    }

    // Call it once the Certificate message is in the transcript and before this one is. The signed
    // content is 64 spaces, the 33-character context, a zero byte and the hash: 130 bytes with a
    // 32-byte hash.
    std::vector<uint8_t> certificateVerifyBody(EVP_PKEY* key, uint16_t scheme) {
        auto hash = *transcript.current();
        std::vector<uint8_t> content(64, 0x20);
        const std::string context = "TLS 1.3, server CertificateVerify";
        content.insert(content.end(), context.begin(), context.end());
        content.push_back(0);
        content.insert(content.end(), hash.view().begin(), hash.view().end());
        const auto sig = sign(key, scheme, content);
        std::vector<uint8_t> body;
        body.reserve(4 + sig.size());  // also keeps GCC 12's -Warray-bounds from a false alarm at -O2
        Writer w(body);
        w.u16(scheme);
        w.block(2, [&] { w.bytes(sig); });
        return body;
    }

    // Call before finished(), which adds the message to the transcript and replaces the server's
    // handshake secret; both would change the result.
    std::vector<uint8_t> finishedBody() {
        auto hash = *transcript.current();
        auto v = *finishedVerifyData13(md, serverSecret.view(), hash.view());
        return {v.view().begin(), v.view().end()};
    }

    // The server Finished record; then the server sends under its application key and expects
    // the client's Finished under the client handshake key.
    std::vector<uint8_t> finished(std::span<const uint8_t> body) {
        // Sealed first, while the handshake key is still in place. The hash taken next then
        // includes this Finished, as the application secrets require.
        auto record = message(HandshakeType::finished, body);
        auto hash = *transcript.current();
        (void)schedule.enterMaster();
        clientAppSecret = *schedule.clientApplicationSecret(hash.view());
        serverSecret = *schedule.serverApplicationSecret(hash.view());
        write = cipher(serverSecret, RecordCipher::Direction::seal);
        return record;
    }

    // Everything a client sent after ServerHello: CCS skipped, records opened. After a Finished
    // that verifies, the client's application key takes over.
    struct Opened {
        // In arrival order, each under its decrypted inner type.
        std::vector<std::pair<ContentType, std::vector<uint8_t>>> records;
        // Also stays false when no Finished arrived.
        bool clientFinishedValid = false;
    };
    // Keys and transcript carry over between calls, so a client's output can be passed in pieces
    // that end on record boundaries. A handshake record is judged by its first byte and treated as
    // one message.
    Opened openClient(std::span<const uint8_t> bytes) {
        Opened out;
        while (auto h = peekRecordHeader(bytes)) {
            std::vector<uint8_t> record(bytes.begin(), bytes.begin() + kRecordHeaderLength + h->length);
            bytes = bytes.subspan(record.size());
            // TLS 1.3 sends this record unencrypted, so trying to open it would fail and end the
            // loop.
            if (h->type == ContentType::changeCipherSpec) continue;
            auto opened = read->open(record);
            // What was opened before the failure is still returned; the records after it are not
            // looked at.
            if (!opened) break;
            std::vector<uint8_t> payload(opened->plaintext.begin(), opened->plaintext.end());
            // A non-empty application secret shows that finished() has run. Before that there is
            // no key to move to, and a client Finished is added to the transcript like other
            // messages.
            if (opened->type == ContentType::handshake && !payload.empty() &&
                payload[0] == static_cast<uint8_t>(HandshakeType::finished) && !clientAppSecret.empty()) {
                auto hash = *transcript.current();
                auto expected = *finishedVerifyData13(md, clientSecret.view(), hash.view());
                // Skips the 4-byte handshake header. Both ends are given, so a value of the wrong
                // length compares unequal.
                out.clientFinishedValid = std::equal(payload.begin() + 4, payload.end(), expected.view().begin(),
                                                     expected.view().end());
                clientSecret = clientAppSecret;
                read = cipher(clientSecret, RecordCipher::Direction::open);
            } else if (opened->type == ContentType::handshake && !payload.empty() &&
                       payload[0] == static_cast<uint8_t>(HandshakeType::keyUpdate)) {
                // The KeyUpdate itself was opened under the old key; the new one applies from the
                // next record.
                clientSecret = *nextTrafficSecret(md, clientSecret.view());
                read = cipher(clientSecret, RecordCipher::Direction::open);
            } else if (opened->type == ContentType::handshake) {
                transcript.add(payload);
            }
            out.records.emplace_back(opened->type, std::move(payload));
        }
        return out;
    }

    // Moves the server's sending key forward after it sent a KeyUpdate.
    void updateWriteKey() {
        // Call after sealing the KeyUpdate, which must go out under the old key. The old secret is
        // overwritten, so there is no way back.
        serverSecret = *nextTrafficSecret(md, serverSecret.view());
        write = cipher(serverSecret, RecordCipher::Direction::seal);
    }

    const ClientHelloView& clientHello() const { return hello; }

private:
    // Derives the key and IV from a traffic secret with the labels TLS 1.3 sets. Each change of
    // secret builds a new cipher, because record numbering restarts with the key.
    std::optional<RecordCipher> cipher(const Secret& secret, RecordCipher::Direction d) {
        std::vector<uint8_t> key(aeadKeyLength(cipherSuite->aead)), iv(kAeadIvLength);
        (void)hkdfExpandLabel(md, secret.view(), "key", {}, key);
        (void)hkdfExpandLabel(md, secret.view(), "iv", {}, iv);
        return RecordCipher::create(cipherSuite->aead, kTls13, key, iv, d).value();
    }

    // Declaration order matters: the digest is looked up from the suite and the schedule is built
    // from the digest, and members are initialised in this order.
    ClientHelloView hello;
    const CipherSuite* cipherSuite;
    const EVP_MD* md;
    KeySchedule13 schedule;
    Transcript transcript;
    std::optional<std::vector<uint8_t>> shared;  // the key exchange's secret, once serverHelloBody made one
    // The first two hold the handshake secrets and later the application ones; the third waits
    // here until the client's Finished has been read.
    Secret clientSecret, serverSecret, clientAppSecret;
    // Empty until serverHello installs keys.
    std::optional<RecordCipher> write, read;
};

}  // namespace fernway::tls::test
