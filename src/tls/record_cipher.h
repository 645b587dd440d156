// AEAD protection of the records of one direction: TLS 1.3 (RFC 8446 section 5.2) and the TLS 1.2
// AEAD suites (AES-GCM with an explicit nonce, RFC 5288; ChaCha20-Poly1305, RFC 7905). The cipher
// context keeps its key for the life of the traffic secret; only the nonce changes per record.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "tls/cipher_suite.h"
#include "tls/openssl_ptr.h"
#include "tls/record.h"

namespace fernway::tls {

class RecordCipher {
public:
    enum class Direction : uint8_t { seal, open };

    static base::Result<RecordCipher> create(Aead aead, uint16_t version, std::span<const uint8_t> key,
                                             std::span<const uint8_t> iv, Direction direction);

    // Bytes a record grows by when protected (TLS 1.3 counts the inner content type).
    size_t overhead() const;

    // Writes the header and the protected form of `plaintext` to `out`, which holds exactly
    // kRecordHeaderLength + plaintext.size() + overhead() + padding bytes. `plaintext` may not
    // overlap `out`. `padding` zero bytes follow the inner content type (TLS 1.3 only).
    base::Status seal(ContentType type, std::span<const uint8_t> plaintext, std::span<uint8_t> out, size_t padding = 0);

    struct Opened {
        ContentType type;              // TLS 1.3: the inner type, padding stripped
        std::span<uint8_t> plaintext;  // inside the record that was opened
    };
    // Opens one whole record (header + body) in place.
    base::Result<Opened> open(std::span<uint8_t> record);

    uint64_t sequence() const { return sequenceNumber; }

    RecordCipher(RecordCipher&&) noexcept;
    RecordCipher& operator=(RecordCipher&&) noexcept;
    ~RecordCipher();

private:
    RecordCipher(EvpCipherCtxPtr ctx, Aead aead, uint16_t version, std::span<const uint8_t> iv);
    void nonceFor(uint64_t seq, uint8_t nonce[kAeadIvLength]) const;
    bool explicitNonce() const { return version == kTls12 && aead != Aead::chacha20poly1305; }

    EvpCipherCtxPtr ctx;
    Aead aead;
    uint16_t version;
    uint8_t fixedIv[kAeadIvLength] = {};  // TLS 1.2 GCM uses the first 4 bytes as its salt
    uint64_t sequenceNumber = 0;
};

}  // namespace fernway::tls
