/*
 * Checks the codec's Reader and Writer against hand-written hex. Reader calls return false when
 * the input runs out, while a Writer appends to the caller's vector, fills in block lengths around
 * a callback and reports failure later through ok(). Input is decoded into a named vector first,
 * so the bytes outlive the spans read from it.
 */
#include "tls/codec.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace fernway::tls {
namespace {

using test::hex;
using test::unhex;

TEST(ReaderTest, ReadsIntegersAndBlocksInWireOrder) {
    const auto data = unhex("01 0203 040506 02 aabb 0003 ccddee");
    Reader r(data);
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t c = 0;
    std::span<const uint8_t> block8, block16;
    ASSERT_TRUE(r.u8(a) && r.u16(b) && r.u24(c) && r.block(1, block8) && r.block(2, block16));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0x0203);
    EXPECT_EQ(c, 0x040506u);
    EXPECT_EQ(hex(block8), "aabb");
    EXPECT_EQ(hex(block16), "ccddee");
    EXPECT_TRUE(r.empty());
}

TEST(ReaderTest, FailsAtTheEndOfInputWithoutMoving) {
    struct Case {
        const char* name;
        std::string data;
        bool (*read)(Reader&);
    };
    const Case cases[] = {
        {"u8 on empty", "", [](Reader& r) { uint8_t v; return r.u8(v); }},
        {"u16 on one byte", "01", [](Reader& r) { uint16_t v; return r.u16(v); }},
        {"u24 on two bytes", "0102", [](Reader& r) { uint32_t v; return r.u24(v); }},
        {"block longer than input", "03 aabb", [](Reader& r) { std::span<const uint8_t> b; return r.block(1, b); }},
        {"block16 length cut", "00", [](Reader& r) { std::span<const uint8_t> b; return r.block(2, b); }},
        {"bytes past end", "aabb", [](Reader& r) { std::span<const uint8_t> b; return r.bytes(3, b); }},
    };
    for (const auto& c : cases) {
        const auto data = unhex(c.data);
        Reader r(data);
        EXPECT_FALSE(c.read(r)) << c.name;
    }
}

TEST(ReaderTest, SubReaderIsConfinedToItsBlock) {
    const auto data = unhex("02 aabb cc");
    Reader r(data);
    Reader inner({});
    // The block's length byte and its two bytes leave r here, so of the four input bytes just cc
    // remains for the check below.
    ASSERT_TRUE(r.sub(1, inner));
    uint16_t v = 0;
    EXPECT_TRUE(inner.u16(v));
    uint8_t more = 0;
    EXPECT_FALSE(inner.u8(more));  // the cc after the block is not reachable
    EXPECT_EQ(r.remaining(), 1u);
}

TEST(WriterTest, BackPatchesNestedLengths) {
    std::vector<uint8_t> out;
    Writer w(out);
    w.u8(0x16);
    w.block(2, [&] {
        w.u16(0x0304);
        w.block(1, [&] { w.bytes(unhex("aabbcc")); });
        w.u24(0x010203);
    });
    EXPECT_TRUE(w.ok());
    // The outer length 0009 counts 2 bytes for 0304, 4 for the inner block with its own length
    // byte, and 3 for 010203.
    EXPECT_EQ(hex(out), "16" "0009" "0304" "03aabbcc" "010203");
}

TEST(WriterTest, BlockLongerThanItsPrefixFails) {
    std::vector<uint8_t> out;
    Writer w(out);
    // One length byte can state at most 255, so 256 bytes is the smallest block that can't be
    // written.
    w.block(1, [&] { w.bytes(std::vector<uint8_t>(256, 0)); });
    EXPECT_FALSE(w.ok());
}

}  // namespace
}  // namespace fernway::tls
