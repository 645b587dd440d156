/*
 * Seals and opens TLS records, first against published bytes and then by round trips, altered
 * records and padding. A cipher works in one direction and counts its records, and the count
 * enters the nonce, so a sealer and an opener must handle the same records in the same order.
 * sealOne builds one complete record with its header, and pairFor gives a sealer and opener with
 * matching keys. Opening decrypts inside the caller's buffer, so that buffer has to outlive the
 * result.
 */
#include "tls/record_cipher.h"

#include <numeric>

#include <gtest/gtest.h>

#include "hex.h"
#include "tls/alert.h"

namespace fernway::tls {
namespace {

using test::hex;
using test::unhex;
using Direction = RecordCipher::Direction;

// RFC 8448 section 3: the client's application data record (50 bytes 00..31) and its
// close_notify under the client application keys, sequence numbers 0 and 1.
constexpr const char* kClientKey = "17422dda596ed5d9acd890e3c63f5051";
constexpr const char* kClientIv = "5b78923dee08579033e523d9";
// The length field 0x0043 is 67: 50 bytes of content, one inner type byte and a 16-byte tag.
constexpr const char* kClientRecord =
    "1703030043a23f7054b62c94d0affafe8228ba55cbefacea42f914aa66bcab3f2b9819a8a5"
    "b46b395bd54a9a20441e2b62974e1f5a6292a2977014bd1e3deae63aeebb21694915e4";
// The length 0x0013 is 19: two alert bytes, one type byte and the tag.
constexpr const char* kClientAlert = "1703030013c9872760655666b74d7ff1153efd6db6d0b0e3";

std::vector<uint8_t> fiftyBytes() {
    std::vector<uint8_t> p(50);
    std::iota(p.begin(), p.end(), 0);
    return p;
}

// The buffer is sized exactly for header, content and overhead. For the 50-byte TLS 1.3 record
// that is 5 + 50 + 17 = 72 bytes.
std::vector<uint8_t> sealOne(RecordCipher& c, ContentType type, std::span<const uint8_t> plaintext) {
    std::vector<uint8_t> out(kRecordHeaderLength + plaintext.size() + c.overhead());
    EXPECT_TRUE(c.seal(type, plaintext, out).ok());
    return out;
}

TEST(RecordCipherTest, SealsTheRfc8448ClientRecords) {
    auto c = RecordCipher::create(Aead::aes128gcm, kTls13, unhex(kClientKey), unhex(kClientIv), Direction::seal);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(hex(sealOne(*c, ContentType::applicationData, fiftyBytes())), kClientRecord);
    // Must come second on the same cipher: the expected bytes belong to sequence number 1.
    EXPECT_EQ(hex(sealOne(*c, ContentType::alert, unhex("0100"))), kClientAlert);
}

TEST(RecordCipherTest, OpensTheRfc8448ClientRecordsInPlace) {
    auto c = RecordCipher::create(Aead::aes128gcm, kTls13, unhex(kClientKey), unhex(kClientIv), Direction::open);
    ASSERT_TRUE(c.ok());
    // Needs to be a named, writable buffer, since open decrypts into it and the plaintext points
    // back at it.
    auto record = unhex(kClientRecord);
    auto opened = c->open(record);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(opened->type, ContentType::applicationData);
    EXPECT_EQ(hex(opened->plaintext), hex(fiftyBytes()));
    // Proves that nothing was copied: the plaintext begins right after the 5-byte header of the
    // same buffer.
    EXPECT_EQ(opened->plaintext.data(), record.data() + kRecordHeaderLength);
    auto alert = unhex(kClientAlert);
    auto openedAlert = c->open(alert);
    ASSERT_TRUE(openedAlert.ok());
    EXPECT_EQ(openedAlert->type, ContentType::alert);
    EXPECT_EQ(hex(openedAlert->plaintext), "0100");
}

struct Suite {
    const char* name;
    Aead aead;
    uint16_t version;
};

// Tests below pick entries by index: 0 has to stay a TLS 1.3 suite and 3 a TLS 1.2 one.
const Suite kSuites[] = {
    {"1.3 AES-128-GCM", Aead::aes128gcm, kTls13},
    {"1.3 AES-256-GCM", Aead::aes256gcm, kTls13},
    {"1.3 ChaCha20-Poly1305", Aead::chacha20poly1305, kTls13},
    {"1.2 AES-128-GCM", Aead::aes128gcm, kTls12},
    {"1.2 AES-256-GCM", Aead::aes256gcm, kTls12},
    {"1.2 ChaCha20-Poly1305", Aead::chacha20poly1305, kTls12},
};

// Key and IV depend only on the suite, so a record sealed by one pair can be opened by the opener
// of another pair for the same suite, as long as both are at the same sequence number.
std::pair<RecordCipher, RecordCipher> pairFor(const Suite& s) {
    const std::vector<uint8_t> key(aeadKeyLength(s.aead), 0x42);
    // GCM in TLS 1.2 takes 4 fixed bytes, and the other 8 bytes of the nonce travel in the record.
    // The remaining suites take all 12 here.
    const std::vector<uint8_t> iv(s.version == kTls12 && s.aead != Aead::chacha20poly1305 ? 4 : 12, 0x24);
    auto sealer = RecordCipher::create(s.aead, s.version, key, iv, Direction::seal);
    auto opener = RecordCipher::create(s.aead, s.version, key, iv, Direction::open);
    EXPECT_TRUE(sealer.ok() && opener.ok());
    return {std::move(*sealer), std::move(*opener)};
}

TEST(RecordCipherTest, EverySuiteRoundTripsFullRecordsAcrossSequenceNumbers) {
    for (const auto& s : kSuites) {
        auto [sealer, opener] = pairFor(s);
        std::vector<uint8_t> plaintext(kMaxPlaintext);
        std::iota(plaintext.begin(), plaintext.end(), 0);
        // Each round uses the next sequence number, so a side that failed to advance would break
        // the second round.
        for (int i = 0; i < 3; ++i) {
            auto record = sealOne(sealer, ContentType::applicationData, plaintext);
            auto opened = opener.open(record);
            ASSERT_TRUE(opened.ok()) << s.name << ": " << opened.error().text();
            EXPECT_EQ(opened->type, ContentType::applicationData) << s.name;
            // Compared within the round, because the plaintext lies in this round's record.
            EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), opened->plaintext.begin(),
                                   opened->plaintext.end()))
                << s.name;
        }
        EXPECT_EQ(opener.sequence(), 3u) << s.name;
    }
}

TEST(RecordCipherTest, EveryTamperedByteFailsAuthentication) {
    for (const auto& s : kSuites) {
        auto [sealer, opener] = pairFor(s);
        const auto record = sealOne(sealer, ContentType::handshake, unhex("1400000c00112233445566778899aabb"));
        // The TLS 1.3 header is additional data, so it is covered too; the TLS 1.2 type byte
        // feeds the additional data. Length bytes change framing, so skip them.
        for (size_t i = 0; i < record.size(); ++i) {
            // Bytes 1 and 2 are the version, 3 and 4 the length. Byte 0 and everything from 5 on
            // is tried.
            if (i == 1 || i == 2 || i == 3 || i == 4) continue;
            auto bent = record;
            bent[i] ^= 0x01;
            // The record was sealed at sequence 0, so each try gets a new opener that is still
            // there and has seen no earlier failure.
            auto [unused, fresh] = pairFor(s);
            auto opened = fresh.open(bent);
            ASSERT_FALSE(opened.ok()) << s.name << " byte " << i;
            // In TLS 1.3, byte 0 turns from 0x17 into 0x16, another real record type, and this
            // still has to be reported as a failed tag.
            EXPECT_EQ(alertFor(opened.error()), Alert::badRecordMac) << s.name << " byte " << i;
        }
    }
}

TEST(RecordCipherTest, Tls13PaddingIsStrippedAndTheInnerTypeRecovered) {
    auto [sealer, opener] = pairFor(kSuites[0]);
    // Sealing "abc 17 00 00" as type 0 gives the inner plaintext "abc 17 00 00 00":
    // content "abc", type application_data, three bytes of padding.
    auto record = sealOne(sealer, static_cast<ContentType>(0), unhex("616263 17 0000"));
    // The end of the content is found from the back: three zeros are skipped, the first non-zero
    // byte, 17, is the type, and what stands before it is content.
    auto opened = opener.open(record);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->type, ContentType::applicationData);
    EXPECT_EQ(hex(opened->plaintext), "616263");
}

// Our own padding: sealed from the content and a padding count, the record equals one sealed
// from the hand-built inner plaintext (content, type, zeros), and the peer's open strips it.
TEST(RecordCipherTest, SealedPaddingMatchesTheHandBuiltInnerPlaintextAndIsStripped) {
    // Two pairs with equal keys, both at sequence 0, so that the two sealed records can be
    // compared byte for byte.
    auto [byHand, unused] = pairFor(kSuites[0]);
    auto [withPadding, opener] = pairFor(kSuites[0]);
    // Sealed as type 0, the hand-built text gains one more zero where the type byte goes.
    const auto expected = sealOne(byHand, static_cast<ContentType>(0), unhex("616263 17 0000"));
    const auto content = unhex("616263");
    // overhead() does not include padding, so it is added by hand: 5 + 3 + 17 + 3 = 28 bytes. The
    // hand-built record has the same size, from 5 + 6 + 17.
    std::vector<uint8_t> record(kRecordHeaderLength + content.size() + withPadding.overhead() + 3);
    ASSERT_TRUE(withPadding.seal(ContentType::applicationData, content, record, 3).ok());
    EXPECT_EQ(hex(record), hex(expected));
    auto opened = opener.open(record);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(hex(opened->plaintext), "616263");
}

TEST(RecordCipherTest, Tls12HasNoRecordPadding) {
    auto [sealer, opener] = pairFor(kSuites[3]);
    const auto content = unhex("616263");
    // The buffer has room for the padding byte, so the refusal below is about the version and not
    // about space.
    std::vector<uint8_t> record(kRecordHeaderLength + content.size() + sealer.overhead() + 1);
    auto sealed = sealer.seal(ContentType::applicationData, content, record, 1);
    ASSERT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.error().text(), "record padding needs TLS 1.3");
}

TEST(RecordCipherTest, RejectsMalformedProtectedRecords) {
    struct Case {
        const char* name;
        std::vector<uint8_t> plaintext;
        ContentType type;
        size_t truncateBodyTo;  // 0: keep
        Alert alert;
    };
    // The first case has a lone zero as its inner plaintext, so no type can be found. The second
    // seals 16385 bytes, one over the limit; sealing accepts it and opening must refuse. The third
    // leaves a body of 10 bytes, less than the 16-byte tag.
    const Case cases[] = {
        {"all-zero inner plaintext", {}, static_cast<ContentType>(0), 0, Alert::unexpectedMessage},
        {"plaintext over 2^14", std::vector<uint8_t>(kMaxPlaintext + 1), ContentType::applicationData, 0,
         Alert::recordOverflow},
        {"shorter than the tag", {1, 2, 3}, ContentType::applicationData, 10, Alert::badRecordMac},
    };
    for (const auto& c : cases) {
        auto [sealer, opener] = pairFor(kSuites[0]);
        auto record = sealOne(sealer, c.type, c.plaintext);
        if (c.truncateBodyTo) {
            // The length field is rewritten along with the cut, here to 00 0a in a 15-byte record,
            // so that framing agrees and only the missing tag is at issue.
            record.resize(kRecordHeaderLength + c.truncateBodyTo);
            record[3] = 0;
            record[4] = static_cast<uint8_t>(c.truncateBodyTo);
        }
        auto opened = opener.open(record);
        ASSERT_FALSE(opened.ok()) << c.name;
        EXPECT_EQ(alertFor(opened.error()), c.alert) << c.name << ": " << opened.error().text();
    }
}

TEST(RecordCipherTest, RejectsWrongKeySizes) {
    // AES-256 needs a 32-byte key and gets 16.
    EXPECT_FALSE(RecordCipher::create(Aead::aes256gcm, kTls13, std::vector<uint8_t>(16), std::vector<uint8_t>(12),
                                      Direction::seal)
                     .ok());
    // The key fits this time, but GCM in TLS 1.2 takes a 4-byte IV, not 12.
    EXPECT_FALSE(RecordCipher::create(Aead::aes128gcm, kTls12, std::vector<uint8_t>(16), std::vector<uint8_t>(12),
                                      Direction::seal)
                     .ok());
}

}  // namespace
}  // namespace fernway::tls
