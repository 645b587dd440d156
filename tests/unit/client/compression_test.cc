// The compressor's choices and totals, its settings' checks, and the chunks a server decodes.
#include <gtest/gtest.h>

#include <random>

#include "client/compression/chunk_framing.h"
#include "client/compression/compression.h"

namespace fernway::client {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Repeats an eight-byte phrase up to the wanted size, which gives data that shrinks well and is
// the same on each call.
Bytes text(std::size_t size) {
    static const std::string_view kLine = "fernway ";
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(kLine[i % kLine.size()]);
    return out;
}

// The fixed seed gives the same bytes on each run, so whether they shrink can't change between
// runs. The size must be at least 1, because the first byte is overwritten.
Bytes randomBytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    // Never one of the already-compressed signatures, so only "does it shrink" decides.
    out[0] = 0x01;
    return out;
}

// The rest of the chunk is repetitive text that would shrink, so when it is left alone the first
// two bytes must be the reason. The size must be at least 2.
Bytes startingWith(std::uint8_t first, std::uint8_t second, std::size_t size) {
    auto out = text(size);
    out[0] = first;
    out[1] = second;
    return out;
}

// A new compressor is off, so it has to be enabled before Compress does any work. The method is
// checked with EXPECT because ASSERT can't be used in a function that returns a value.
std::shared_ptr<Compression> enabled(const char* method = "gzip") {
    auto c = std::make_shared<Compression>();
    c->Enable();
    EXPECT_TRUE(c->SetMethod(method).ok());
    return c;
}

TEST(Compression, WhichChunksAreCompressed) {
    const struct {
        const char* name;
        Bytes chunk;
        const char* method;
        bool compressed;
    } cases[] = {
        {"511 bytes of text", text(511), "gzip", false},
        {"512 bytes of text", text(512), "gzip", true},
        {"PNG signature", startingWith(0x89, 0x50, 4096), "gzip", false},
        {"gzip signature", startingWith(0x1F, 0x8B, 4096), "gzip", false},
        {"zip signature", startingWith(0x50, 0x4B, 4096), "gzip", false},
        {"JPEG signature", startingWith(0xFF, 0xD8, 4096), "gzip", false},
        {"random bytes do not shrink", randomBytes(4096), "gzip", false},
        {"method none", text(4096), "none", false},
    };
    for (const auto& c : cases) {
        // A fresh compressor for each case keeps the totals down to that one chunk.
        auto compression = enabled(c.method);
        auto out = compression->Compress(c.chunk);
        ASSERT_TRUE(out.ok()) << c.name;
        const auto stats = compression->GetStats();
        if (c.compressed) {
            EXPECT_LT(out->size(), c.chunk.size()) << c.name;
            EXPECT_EQ(stats.bytesUncompressed, c.chunk.size()) << c.name;
            EXPECT_EQ(stats.bytesCompressed, out->size()) << c.name;
        } else {
            // An uncompressed chunk comes back byte for byte and adds nothing to either total, so
            // the totals describe compressed chunks only.
            EXPECT_EQ(*out, c.chunk) << c.name;
            EXPECT_EQ(stats.bytesUncompressed, 0u) << c.name;
            EXPECT_EQ(stats.bytesCompressed, 0u) << c.name;
        }
    }
}

TEST(Compression, ContentTypesAndDisabledState) {
    Compression compression;
    const auto chunk = text(4096);
    EXPECT_FALSE(compression.ShouldCompress(chunk, ""));  // off at construction
    compression.Enable();
    // An empty content type leaves the decision to the size and the bytes. Parameters such as the
    // charset don't stop a type from being recognised.
    EXPECT_TRUE(compression.ShouldCompress(chunk, ""));
    EXPECT_TRUE(compression.ShouldCompress(chunk, "text/html; charset=utf-8"));
    EXPECT_FALSE(compression.ShouldCompress(chunk, "image/webp"));
    EXPECT_FALSE(compression.ShouldCompress(chunk, "application/x-rar-compressed"));
    // The 4096-byte chunk is now below the minimum, so it is refused although nothing else has
    // changed.
    compression.SetMinSize(8192);
    EXPECT_FALSE(compression.ShouldCompress(chunk, ""));
}

TEST(Compression, EachMethodRoundTripsThroughDecompress) {
    const struct {
        const char* method;
        // The first byte shows which format was written: gzip streams start with 0x1F, and zlib
        // streams with the usual 32K window start with 0x78.
        std::uint8_t first;
    } cases[] = {{"gzip", 0x1F}, {"zlib", 0x78}};
    const auto chunk = text(3000);
    for (const auto& c : cases) {
        auto compressed = enabled(c.method)->Compress(chunk);
        ASSERT_TRUE(compressed.ok());
        EXPECT_EQ(compressed->front(), c.first) << c.method;
        auto restored = Compression::Decompress(*compressed);
        ASSERT_TRUE(restored.ok()) << restored.error().text();
        EXPECT_EQ(*restored, chunk) << c.method;
    }
}

TEST(Compression, DecompressPassesOtherBytesAndRefusesBrokenStreams) {
    const auto plain = text(100);
    EXPECT_EQ(Compression::Decompress(plain).value(), plain);
    // A lone 0x1F is only half of the two-byte gzip signature, so it passes through as ordinary
    // data.
    EXPECT_EQ(Compression::Decompress(Bytes{0x1F}).value(), Bytes{0x1F});

    // A zlib stream ends with a four-byte checksum, so cutting three bytes leaves the data whole
    // but the stream unfinished. The limit of 2999 is one byte short of the 3000 that come out.
    auto compressed = enabled("zlib")->Compress(text(3000)).value();
    const struct {
        const char* name;
        Bytes input;
        std::size_t limit;
    } broken[] = {
        {"cut short", Bytes(compressed.begin(), compressed.end() - 3), Compression::kDecompressLimit},
        {"garbage after the header", Bytes{0x78, 0x9C, 0xFF, 0xFF, 0xFF}, Compression::kDecompressLimit},
        {"longer than the limit", compressed, 2999},
    };
    for (const auto& c : broken) EXPECT_FALSE(Compression::Decompress(c.input, c.limit).ok()) << c.name;
}

TEST(Compression, SettingsAreCheckedAndKeptOnRefusal) {
    Compression compression;
    // Names are accepted in any case and stored in lower case.
    EXPECT_TRUE(compression.SetMethod("ZLIB").ok());
    EXPECT_EQ(compression.GetStats().method, "zlib");
    const struct {
        const char* method;
        bool accepted;
    } methods[] = {{"brotli", false}, {"", false}, {"Gzip", true}, {"none", true}};
    for (const auto& m : methods) {
        auto status = compression.SetMethod(m.method);
        EXPECT_EQ(status.ok(), m.accepted) << m.method;
        if (!status) { EXPECT_EQ(status.error().text(), "compression method must be 'gzip', 'zlib', or 'none'"); }
    }
    EXPECT_EQ(compression.GetStats().method, "none");

    // 0 and 10 lie just outside the accepted range and 1 and 9 are its ends. The last accepted
    // level, 9, is the one the statistics show afterwards.
    const struct {
        int level;
        bool accepted;
    } levels[] = {{0, false}, {10, false}, {-1, false}, {1, true}, {9, true}};
    for (const auto& l : levels) {
        auto status = compression.SetLevel(l.level);
        EXPECT_EQ(status.ok(), l.accepted) << l.level;
        if (!status) { EXPECT_EQ(status.error().text(), "compression level must be between 1 and 9"); }
    }
    EXPECT_EQ(compression.GetStats().level, 9);
}

TEST(Compression, StatisticsBeforeAnythingWasCompressed) {
    const auto stats = Compression().GetStats();
    EXPECT_FALSE(stats.enabled);
    EXPECT_EQ(stats.method, "gzip");
    EXPECT_EQ(stats.level, 6);
    EXPECT_EQ(stats.minSize, 512);
    EXPECT_EQ(stats.compressionRatio, 0);
    EXPECT_EQ(stats.spaceSaved, 0);
    // With nothing compressed the ratio is 0 and the percentage reads 100, so 100 here doesn't
    // mean that anything was saved: spaceSaved is still 0.
    EXPECT_EQ(stats.spaceSavedPercent, 100);
    EXPECT_EQ(serverSupportText(stats.serverSupport), "unknown");
}

TEST(ChunkFraming, GoldenCompressedChunk) {
    auto compression = enabled("zlib");
    const auto original = text(512);
    auto compressed = compression->Compress(original);
    ASSERT_TRUE(compressed.ok());
    Bytes out;
    appendChunk(out, original, *compressed);
    // The five-byte header holds the kind, the original length and the payload length, each length
    // with its high byte first: 0x02 0x00 is 2 * 256 = 512. The payload bytes also depend on the
    // deflate library and level, so another zlib build may give different bytes that still decode.
    const Bytes expected = {0x02, 0x02, 0x00, 0x00, 0x15,  // zlib, 512 bytes, 21 bytes of payload
                            0x78, 0x9C, 0x4B, 0x4B, 0x2D, 0xCA, 0x2B, 0x4F, 0xAC, 0x54, 0x48,
                            0x1B, 0xA5, 0x47, 0x24, 0x0D, 0x00, 0xA7, 0x29, 0xC7, 0x01};
    EXPECT_EQ(out, expected);
}

TEST(ChunkFraming, PlainWhenCompressionDidNotShrink) {
    const Bytes original = {'a', 'b', 'c'};
    Bytes out;
    // Passing the same bytes twice mirrors what Compress returns when a chunk doesn't shrink. The
    // chunk is then written as kind 0, with the same length in both fields.
    appendChunk(out, original, original);
    EXPECT_EQ(out, (Bytes{0x00, 0x00, 0x03, 0x00, 0x03, 'a', 'b', 'c'}));
}

TEST(ChunkFraming, DecoderRestoresTheStreamFedInAnyPieces) {
    auto gzip = enabled("gzip");
    // The random piece doesn't shrink and is stored plain, so the stream mixes both kinds of
    // chunk, and the last piece has the largest length a chunk may carry.
    const Bytes pieces[] = {text(4000), randomBytes(700), text(kMaxChunkLength)};
    Bytes stream, expected;
    for (const auto& piece : pieces) {
        appendChunk(stream, piece, gzip->Compress(piece).value());
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    {
        // One chunk at a time: the first call stops where the first chunk ends.
        ChunkDecoder decoder;
        Bytes restored;
        // feed returns how many bytes it took, so the caller must pass the remainder again, while
        // feedAll goes through the whole input.
        auto taken = decoder.feed(stream, restored);
        ASSERT_TRUE(taken.ok());
        EXPECT_LT(*taken, stream.size());
        EXPECT_EQ(restored, pieces[0]);
    }
    // A step of 1 splits headers as well as payloads across calls, so the decoder has to keep
    // partial state between them. The last step feeds the whole stream at once.
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        ChunkDecoder decoder;
        Bytes restored;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            const auto piece = std::span(stream).subspan(at, std::min(step, stream.size() - at));
            ASSERT_TRUE(decoder.feedAll(piece, restored).ok()) << "step " << step;
        }
        // The input ended exactly on a chunk boundary, so no partial header or payload may be left
        // waiting.
        EXPECT_FALSE(decoder.midChunk());
        EXPECT_EQ(restored, expected) << "step " << step;
    }
}

TEST(ChunkFraming, DecoderRefusesBrokenChunks) {
    auto zlib = enabled("zlib");
    const auto compressed = zlib->Compress(text(512)).value();
    // The header claims 0x0201 = 513 bytes while the payload inflates to 512. The payload length's
    // high byte is fixed at 0, which holds only while the compressed data stays under 256 bytes.
    Bytes wrongLength = {0x02, 0x02, 0x01, 0x00, static_cast<std::uint8_t>(compressed.size())};
    wrongLength.insert(wrongLength.end(), compressed.begin(), compressed.end());
    Bytes gzipKindOnZlib = wrongLength;
    gzipKindOnZlib[0] = 0x01;
    // Puts the original length back to 512, so the kind is the only thing wrong in this copy.
    gzipKindOnZlib[2] = 0x00;
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"unknown kind", {0x03, 0x00, 0x01, 0x00, 0x01, 'x'}},
        {"empty chunk", {0x00, 0x00, 0x00, 0x00, 0x00}},
        {"plain lengths differ", {0x00, 0x00, 0x02, 0x00, 0x01, 'x'}},
        {"inflates to another length", wrongLength},
        {"gzip kind on a zlib stream", gzipKindOnZlib},
        {"not deflate data", {0x02, 0x00, 0x10, 0x00, 0x03, 0x78, 0x9C, 0xFF}},
    };
    for (const auto& c : cases) {
        ChunkDecoder decoder;
        Bytes restored;
        EXPECT_FALSE(decoder.feedAll(c.stream, restored).ok()) << c.name;
        // Nothing from a refused chunk may reach the output, even if part of it had been inflated
        // before the fault was found.
        EXPECT_TRUE(restored.empty()) << c.name;
        // A broken stream stays broken, even for a chunk that would be fine on its own.
        EXPECT_FALSE(decoder.feedAll(Bytes{0x00, 0x00, 0x01, 0x00, 0x01, 'x'}, restored).ok()) << c.name;
    }
}

TEST(ChunkFraming, TheAnnouncementIsExactlyItsBytes) {
    EXPECT_TRUE(isChunkFramingAddon(kChunkFramingAddon));
    EXPECT_FALSE(isChunkFramingAddon({}));
    Bytes other(kChunkFramingAddon.begin(), kChunkFramingAddon.end());
    // Changing just the last byte keeps the length the same, so a comparison of length or prefix
    // alone would not pass.
    other.back() = '2';
    EXPECT_FALSE(isChunkFramingAddon(other));
}

}  // namespace
}  // namespace fernway::client
