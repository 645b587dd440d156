// What the forwarder reads from untrusted datagrams and how it fits answers to their askers.
#include "client/dns/dns_message.h"

#include <gtest/gtest.h>

#include "unit/dns/dns_messages.h"

namespace fernway::client::dns {
namespace {

// Cuts a message short; `size` must not exceed its length, or `resize` would pad it with zero
// bytes instead.
std::vector<std::uint8_t> prefix(std::vector<std::uint8_t> message, std::size_t size) {
    message.resize(size);
    return message;
}

// `at` must lie inside the message, since the index is not checked.
std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> message, std::size_t at, std::uint8_t value) {
    message[at] = value;
    return message;
}

TEST(DNSMessage, ClassifiesByLengthAndQRBit) {
    const auto asked = test::query("example.com");
    const struct {
        const char* name;
        std::vector<std::uint8_t> datagram;
        DatagramKind kind;
    } cases[] = {
        {"empty", {}, DatagramKind::TooShort},
        {"11 bytes", std::vector<std::uint8_t>(11, 0), DatagramKind::TooShort},
        {"a bare header", std::vector<std::uint8_t>(12, 0), DatagramKind::Query},
        {"a query", asked, DatagramKind::Query},
        {"a response", withByte(asked, 2, 0x81), DatagramKind::Response},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.datagram), c.kind) << c.name;
    // The identifier is the first two bytes, high byte first: 0x12, 0x34 reads as 0x1234.
    EXPECT_EQ(messageId(asked), 0x1234);
}

TEST(DNSMessage, AcceptedAnswerSizeComesFromTheOptRecordOnly) {
    // Only the counts change, so the same OPT bytes now belong to the answer section and must be
    // ignored there.
    auto optInAnswerSection = test::query("example.com", 1, 4096);
    optInAnswerSection[7] = 1;   // ANCOUNT 1
    optInAnswerSection[11] = 0;  // ARCOUNT 0
    // The 15-byte prefix ends two letters into "example". The query for "a.b" has 21 bytes before
    // its 11-byte OPT record, so cutting it at 30 loses the record's data length. In 0x47 the low
    // six bits still say 7, the true label length, and only the reserved top bits 01 make it
    // invalid.
    const struct {
        const char* name;
        std::vector<std::uint8_t> query;
        std::size_t size;
    } cases[] = {
        {"no EDNS", test::query("example.com"), 512},
        {"EDNS 4096", test::query("example.com", 1, 4096), 4096},
        {"EDNS below 512", test::query("example.com", 1, 256), 512},
        {"OPT outside the additional section", optInAnswerSection, 512},
        {"question cut short", prefix(test::query("example.com"), 15), 512},
        {"OPT cut short", prefix(test::query("a.b", 1, 4096), 30), 512},
        {"a label with reserved bits", withByte(test::query("example.com"), 12, 0x47), 512},
        {"too short", std::vector<std::uint8_t>(5, 0), 512},
    };
    for (const auto& c : cases) EXPECT_EQ(acceptedAnswerSize(c.query), c.size) << c.name;
}

TEST(DNSMessage, AnswersThatDoNotFitAreTruncatedWithTheTCBit) {
    const auto asked = test::query("big.test", 0xBEEF);
    const auto large = test::answer(asked, 5);
    // The question ends at byte 26 and each record takes 212, so five records give 1086 bytes and
    // one gives 238.
    ASSERT_GT(large.size(), 512u);

    EXPECT_EQ(fitAnswer(large, 4096), large);
    const auto small = test::answer(asked, 1);
    EXPECT_EQ(fitAnswer(small, 512), small);

    const auto cut = fitAnswer(large, 512);
    ASSERT_EQ(cut.size(), asked.size());  // header and question
    EXPECT_EQ(messageId(cut), 0xBEEF);
    EXPECT_EQ(cut[2] & 0x82, 0x82);  // QR and TC
    EXPECT_EQ(cut[5], 1);            // the question stays
    for (std::size_t i = 6; i < 12; ++i) EXPECT_EQ(cut[i], 0) << "count byte " << i;
    EXPECT_TRUE(std::equal(asked.begin() + 12, asked.end(), cut.begin() + 12));

    // A question that does not parse is left out too: the header alone, with no counts.
    auto garbled = large;
    // The top bits 10 are neither a plain length nor a compression pointer, so the end of the
    // question cannot be found.
    garbled[12] = 0x80;
    const auto bare = fitAnswer(garbled, 512);
    ASSERT_EQ(bare.size(), 12u);
    EXPECT_EQ(bare[2] & 0x02, 0x02);
    // The question count must drop to 0 as well, or a reader would look for a question after the
    // header.
    EXPECT_EQ(bare[4] | bare[5], 0);
}

}  // namespace
}  // namespace fernway::client::dns
