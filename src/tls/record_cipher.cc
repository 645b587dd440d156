#include "tls/record_cipher.h"

#include <cstring>

#include "tls/alert.h"

namespace fernway::tls {
namespace {

const EVP_CIPHER* cipherFor(Aead aead) {
    // Explicit fetches once per process: an implicit fetch on every context setup costs a lookup.
    static EvpCipherPtr aes128(EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr));
    static EvpCipherPtr aes256(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    static EvpCipherPtr chacha(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
    switch (aead) {
    case Aead::aes128gcm: return aes128.get();
    case Aead::aes256gcm: return aes256.get();
    case Aead::chacha20poly1305: return chacha.get();
    }
    return nullptr;
}

constexpr size_t kExplicitNonceLength = 8;

void putU64(uint8_t* out, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<uint8_t>(v);
}

// TLS 1.2 additional data: seq_num + type + version + plaintext length.
void additionalData12(uint8_t out[13], uint64_t seq, ContentType type, size_t length) {
    putU64(out, seq);
    out[8] = static_cast<uint8_t>(type);
    out[9] = kTls12 >> 8;
    out[10] = kTls12 & 0xff;
    out[11] = static_cast<uint8_t>(length >> 8);
    out[12] = static_cast<uint8_t>(length);
}

}  // namespace

RecordCipher::RecordCipher(EvpCipherCtxPtr context, Aead cipher, uint16_t protocolVersion, std::span<const uint8_t> iv)
    : ctx(std::move(context)), aead(cipher), version(protocolVersion) {
    std::memcpy(fixedIv, iv.data(), std::min(iv.size(), sizeof fixedIv));
}

RecordCipher::RecordCipher(RecordCipher&& o) noexcept
    : ctx(std::move(o.ctx)), aead(o.aead), version(o.version), sequenceNumber(o.sequenceNumber) {
    std::memcpy(fixedIv, o.fixedIv, sizeof fixedIv);
    OPENSSL_cleanse(o.fixedIv, sizeof o.fixedIv);
}

RecordCipher& RecordCipher::operator=(RecordCipher&& o) noexcept {
    if (this != &o) {
        ctx = std::move(o.ctx);
        aead = o.aead;
        version = o.version;
        sequenceNumber = o.sequenceNumber;
        std::memcpy(fixedIv, o.fixedIv, sizeof fixedIv);
        OPENSSL_cleanse(o.fixedIv, sizeof o.fixedIv);
    }
    return *this;
}

RecordCipher::~RecordCipher() { OPENSSL_cleanse(fixedIv, sizeof fixedIv); }

base::Result<RecordCipher> RecordCipher::create(Aead aead, uint16_t version, std::span<const uint8_t> key,
                                                std::span<const uint8_t> iv, Direction direction) {
    // TLS 1.2 GCM derives a 4-byte salt; every other case a full 12-byte IV.
    const size_t ivLength = version == kTls12 && aead != Aead::chacha20poly1305 ? 4 : kAeadIvLength;
    if (key.size() != aeadKeyLength(aead) || iv.size() != ivLength) return base::errorf("bad record key size");
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipherFor(aead), key.data(), nullptr,
                                   direction == Direction::seal ? 1 : 0, nullptr) != 1)
        return base::errorf("record cipher setup failed");
    return RecordCipher(std::move(ctx), aead, version, iv);
}

size_t RecordCipher::overhead() const {
    if (version == kTls13) return 1 + kAeadTagLength;
    return (explicitNonce() ? kExplicitNonceLength : 0) + kAeadTagLength;
}

void RecordCipher::nonceFor(uint64_t seq, uint8_t nonce[kAeadIvLength]) const {
    if (explicitNonce()) {
        std::memcpy(nonce, fixedIv, 4);
        putU64(nonce + 4, seq);
        return;
    }
    std::memcpy(nonce, fixedIv, kAeadIvLength);
    for (int i = 0; i < 8; ++i) nonce[kAeadIvLength - 1 - i] ^= static_cast<uint8_t>(seq >> (8 * i));
}

base::Status RecordCipher::seal(ContentType type, std::span<const uint8_t> plaintext, std::span<uint8_t> out, size_t padding) {
    if (sequenceNumber == UINT64_MAX) return base::errorf("record sequence number exhausted");
    if (padding > 0 && version != kTls13) return base::errorf("record padding needs TLS 1.3");
    const size_t bodyLength = plaintext.size() + overhead() + padding;
    if (out.size() != kRecordHeaderLength + bodyLength) return base::errorf("bad sealed record size");
    uint8_t nonce[kAeadIvLength];
    nonceFor(sequenceNumber, nonce);
    EVP_CIPHER_CTX* c = ctx.get();
    int n = 0;
    bool ok = EVP_CipherInit_ex2(c, nullptr, nullptr, nonce, -1, nullptr) == 1;
    uint8_t* body = out.data() + kRecordHeaderLength;
    if (version == kTls13) {
        writeRecordHeader(out.data(), ContentType::applicationData, kTls12, bodyLength);
        const auto inner = static_cast<uint8_t>(type);
        ok = ok && EVP_EncryptUpdate(c, nullptr, &n, out.data(), kRecordHeaderLength) == 1 &&
             EVP_EncryptUpdate(c, body, &n, plaintext.data(), static_cast<int>(plaintext.size())) == 1 &&
             EVP_EncryptUpdate(c, body + plaintext.size(), &n, &inner, 1) == 1;
        body += plaintext.size() + 1;
        if (padding > 0) {
            // The zeros are encrypted in place, which these AEAD ciphers allow.
            std::memset(body, 0, padding);
            ok = ok && EVP_EncryptUpdate(c, body, &n, body, static_cast<int>(padding)) == 1;
            body += padding;
        }
    } else {
        writeRecordHeader(out.data(), type, kTls12, bodyLength);
        uint8_t aad[13];
        additionalData12(aad, sequenceNumber, type, plaintext.size());
        if (explicitNonce()) {
            std::memcpy(body, nonce + 4, kExplicitNonceLength);
            body += kExplicitNonceLength;
        }
        ok = ok && EVP_EncryptUpdate(c, nullptr, &n, aad, sizeof aad) == 1 &&
             EVP_EncryptUpdate(c, body, &n, plaintext.data(), static_cast<int>(plaintext.size())) == 1;
        body += plaintext.size();
    }
    ok = ok && EVP_EncryptFinal_ex(c, body, &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kAeadTagLength, body) == 1;
    if (!ok) return base::errorf("record encryption failed");
    ++sequenceNumber;
    return {};
}

base::Result<RecordCipher::Opened> RecordCipher::open(std::span<uint8_t> record) {
    const auto header = peekRecordHeader(record);
    if (!header || record.size() != kRecordHeaderLength + header->length)
        return tlsError(Alert::internalError, "record framing mismatch");
    const size_t maxBody = version == kTls13 ? kMaxCiphertext13 : kMaxCiphertext12;
    if (header->length > maxBody) return tlsError(Alert::recordOverflow, "protected record too long: {}", header->length);
    if (header->length < overhead()) return tlsError(Alert::badRecordMac, "protected record too short: {}", header->length);
    if (sequenceNumber == UINT64_MAX) return tlsError(Alert::internalError, "record sequence number exhausted");

    uint8_t nonce[kAeadIvLength];
    uint8_t* body = record.data() + kRecordHeaderLength;
    size_t length = header->length - kAeadTagLength;
    if (explicitNonce()) {
        std::memcpy(nonce, fixedIv, 4);
        std::memcpy(nonce + 4, body, kExplicitNonceLength);
        body += kExplicitNonceLength;
        length -= kExplicitNonceLength;
    } else {
        nonceFor(sequenceNumber, nonce);
    }
    EVP_CIPHER_CTX* c = ctx.get();
    int n = 0;
    bool ok = EVP_CipherInit_ex2(c, nullptr, nullptr, nonce, -1, nullptr) == 1;
    if (version == kTls13) {
        ok = ok && EVP_DecryptUpdate(c, nullptr, &n, record.data(), kRecordHeaderLength) == 1;
    } else {
        uint8_t aad[13];
        additionalData12(aad, sequenceNumber, header->type, length);
        ok = ok && EVP_DecryptUpdate(c, nullptr, &n, aad, sizeof aad) == 1;
    }
    ok = ok && EVP_DecryptUpdate(c, body, &n, body, static_cast<int>(length)) == 1 &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kAeadTagLength, body + length) == 1 &&
         EVP_DecryptFinal_ex(c, body + length, &n) == 1;
    if (!ok) return tlsError(Alert::badRecordMac, "record authentication failed");
    ++sequenceNumber;

    ContentType type = header->type;
    if (version == kTls13) {
        // TLSInnerPlaintext: content, the real type, then zero padding.
        while (length > 0 && body[length - 1] == 0) --length;
        if (length == 0) return tlsError(Alert::unexpectedMessage, "protected record without a content type");
        type = static_cast<ContentType>(body[--length]);
    }
    if (length > kMaxPlaintext) return tlsError(Alert::recordOverflow, "record plaintext too long: {}", length);
    return Opened{type, {body, length}};
}

}  // namespace fernway::tls
