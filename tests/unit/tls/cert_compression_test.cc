/*
 * Round-trips a certificate-sized body through each supported compression algorithm, then feeds
 * decompressCertificate wrong lengths, oversized input, garbage and an unknown algorithm. The
 * announced length is a strict promise: the output must match it exactly and stay under a fixed
 * cap, or the error maps to the bad_certificate alert.
 */
#include "tls/cert_compression.h"

#include <gtest/gtest.h>

#include "compress.h"
#include "tls/alert.h"

namespace fernway::tls {
namespace {

// The pattern repeats every 251 bytes, so it compresses well, yet a lost or shifted byte still
// shows in the comparison.
std::vector<uint8_t> sampleCertificate() {
    std::vector<uint8_t> body(3000);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 % 251);
    return body;
}

constexpr uint16_t kAlgorithms[] = {cert_compression::zlib, cert_compression::brotli, cert_compression::zstd};

TEST(CertCompressionTest, EachAlgorithmRoundTrips) {
    const auto body = sampleCertificate();
    for (uint16_t alg : kAlgorithms) {
        auto out = decompressCertificate(alg, test::compress(alg, body), static_cast<uint32_t>(body.size()));
        ASSERT_TRUE(out.ok()) << alg << ": " << out.error().text();
        EXPECT_EQ(*out, body) << alg;
    }
}

TEST(CertCompressionTest, RejectsLengthsThatDoNotMatch) {
    const auto body = sampleCertificate();
    for (uint16_t alg : kAlgorithms) {
        const auto packed = test::compress(alg, body);
        // One byte short, one byte over and zero: an output that is merely close to the announced
        // length is refused too.
        for (uint32_t announced : {uint32_t(body.size() - 1), uint32_t(body.size() + 1), 0u}) {
            auto out = decompressCertificate(alg, packed, announced);
            ASSERT_FALSE(out.ok()) << alg << " announced " << announced;
            EXPECT_EQ(alertFor(out.error()), Alert::badCertificate);
        }
    }
}

// A decompression bomb: 16 MiB of zeros packs into a few KiB. Announcing a small size must fail
// after filling only that much; announcing the true size is beyond the cap and fails at once.
TEST(CertCompressionTest, BombsStopAtTheAnnouncedLengthAndTheCap) {
    const std::vector<uint8_t> zeros(16 << 20, 0);
    for (uint16_t alg : kAlgorithms) {
        const auto bomb = test::compress(alg, zeros);
        ASSERT_LT(bomb.size(), 1u << 20) << alg;
        // The first length tests stopping during decompression, the second is one past the cap,
        // and the third is the largest a 24-bit length field can carry, 16777215.
        for (uint32_t announced : {4096u, kMaxDecompressedCertificate + 1, (1u << 24) - 1}) {
            auto out = decompressCertificate(alg, bomb, announced);
            ASSERT_FALSE(out.ok()) << alg << " announced " << announced;
            EXPECT_EQ(alertFor(out.error()), Alert::badCertificate);
        }
    }
}

TEST(CertCompressionTest, RejectsGarbageAndUnknownAlgorithms) {
    const std::vector<uint8_t> garbage{0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
    for (uint16_t alg : kAlgorithms) EXPECT_FALSE(decompressCertificate(alg, garbage, 100).ok()) << alg;
    // The data is valid zlib and 3000 is its true length, so the algorithm number 4 is the only
    // reason to fail.
    EXPECT_FALSE(decompressCertificate(4, test::compress(cert_compression::zlib, sampleCertificate()), 3000).ok());
}

}  // namespace
}  // namespace fernway::tls
