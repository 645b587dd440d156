/*
 * Checks the bytes of a request header, how they are written to a connection, how a response
 * header is read back, and how next-hop details are packed into addons. Expected bytes are put
 * together field by field and compared with the builder's output, which then serves as the
 * reference for the writing tests. Two scripted classes stand in for the connection: one records
 * what the encoder sends and replays chosen outcomes, the other hands out prepared bytes in
 * pieces. Failures are compared by their full text, so a change of wording in the encoder or
 * decoder shows up here.
 */
#include "vless/header.h"

#include <deque>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/io_errors.h"

namespace fernway::vless {
namespace {

using Bytes = std::vector<std::uint8_t>;

const crypto::UUID kUser(crypto::UUID::Bytes16{0x27, 0x84, 0x87, 0x39, 0x7e, 0x62, 0x41, 0x38, 0x9f, 0xd3, 0x09, 0x8a,
                                               0x63, 0x96, 0x4b, 0x6b});

// Joins fields into one buffer, so that an expected header can be written as its parts in wire
// order.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
Bytes user() { return kUser.Bytes(); }
Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// SetDestination derives the address type and bytes from the host text. Tests that need a
// mismatched header change those fields afterwards.
RequestHeader requestTo(std::string_view host, std::uint16_t port, Bytes addons = {}) {
    RequestHeader header;
    header.UserID = kUser;
    header.Port = port;
    header.Addons = std::move(addons);
    SetDestination(header, host);
    return header;
}

TEST(RequestHeader, GoldenBytesForEveryAddressForm) {
    const Bytes v6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        std::string host;
        std::uint16_t port;
        Bytes want;
    };
    // Wire order: version 0, the 16 identifier bytes, addons length, command 1, port with the high
    // byte first (443 is 01 bb), address type, address. Type 1 is IPv4, 2 a name behind its length
    // byte, 3 IPv6. An IPv4-mapped IPv6 literal goes out as type 1 with four bytes. The length of
    // a name counts bytes, not characters: the ü takes two, which makes 15.
    const Case cases[] = {
        {"1.2.3.4", 443, concat({{0x00}, user(), {0x00, 0x01, 0x01, 0xbb, 0x01, 0x01, 0x02, 0x03, 0x04}})},
        {"a.b", 80, concat({{0x00}, user(), {0x00, 0x01, 0x00, 0x50, 0x02, 0x03}, text("a.b")})},
        {"::ffff:1.2.3.4", 8443, concat({{0x00}, user(), {0x00, 0x01, 0x20, 0xfb, 0x01, 0x01, 0x02, 0x03, 0x04}})},
        {"::1", 18080, concat({{0x00}, user(), {0x00, 0x01, 0x46, 0xa0, 0x03}, v6Loopback})},
        // Names go out byte for byte: no case folding, no conversion of international names.
        {"Münich.EXAMPLE", 1, concat({{0x00}, user(), {0x00, 0x01, 0x00, 0x01, 0x02, 0x0f}, text("Münich.EXAMPLE")})},
        // Not IP literals: a zone, brackets and leading zeros make names.
        {"fe80::1%eth0", 1, concat({{0x00}, user(), {0x00, 0x01, 0x00, 0x01, 0x02, 0x0c}, text("fe80::1%eth0")})},
        {"[::1]", 1, concat({{0x00}, user(), {0x00, 0x01, 0x00, 0x01, 0x02, 0x05}, text("[::1]")})},
        {"01.2.3.4", 1, concat({{0x00}, user(), {0x00, 0x01, 0x00, 0x01, 0x02, 0x08}, text("01.2.3.4")})},
    };
    for (const auto& c : cases) {
        auto bytes = BuildRequestHeader(requestTo(c.host, c.port));
        ASSERT_TRUE(bytes.ok()) << c.host << ": " << bytes.error().text();
        EXPECT_EQ(*bytes, c.want) << c.host;
    }
    // The fields before the address take 1 + 16 + 1 + 1 + 2 + 1 = 22 bytes; IPv4 adds 4 and IPv6
    // adds 16.
    EXPECT_EQ(BuildRequestHeader(requestTo("1.2.3.4", 1))->size(), 26u);
    EXPECT_EQ(BuildRequestHeader(requestTo("::1", 1))->size(), 38u);
}

TEST(RequestHeader, AddonsGoBetweenTheIdentifierAndTheCommand) {
    auto bytes = BuildRequestHeader(requestTo("1.2.3.4", 443, {0xaa, 0xbb, 0xcc}));
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, concat({{0x00}, user(), {0x03, 0xaa, 0xbb, 0xcc, 0x01, 0x01, 0xbb, 0x01, 1, 2, 3, 4}}));
}

TEST(RequestHeader, AddressesThatDoNotFitTheirTypeFail) {
    // 255 is the most that the single length byte of a name can hold. That byte sits at index 22,
    // right after the fixed fields, so the name starts at 23.
    RequestHeader longest = requestTo(std::string(255, 'n'), 443);
    auto ok = BuildRequestHeader(longest);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->size(), 23u + 255u);
    EXPECT_EQ((*ok)[22], 255);

    struct Case {
        RequestHeader header;
        const char* error;
    };
    // These three are spoiled after SetDestination has filled them, because a host text alone
    // would not give a type and an address that disagree.
    RequestHeader badV4 = requestTo("1.2.3.4", 1);
    badV4.Address.pop_back();
    RequestHeader badV6 = requestTo("::1", 1);
    badV6.Address.push_back(0);
    RequestHeader badType = requestTo("1.2.3.4", 1);
    badType.AddressType = 4;
    const Case cases[] = {
        {requestTo(std::string(256, 'n'), 443), "domain too long: 256"},
        {badV4, "invalid IPv4 address length: 3"},
        {badV6, "invalid IPv6 address length: 17"},
        {badType, "invalid address type: 4"},
    };
    for (const auto& c : cases) {
        auto bytes = BuildRequestHeader(c.header);
        ASSERT_FALSE(bytes.ok()) << c.error;
        EXPECT_EQ(bytes.error().text(), c.error);
    }
}

// A connection scripted call by call: each call takes at most `chunk` bytes, or replays the
// next scripted outcome when there is one.
class ScriptedWriter : public HeaderWriter {
public:
    // `chunk` limits a call only once the script has run out; a scripted outcome replaces the
    // limit altogether. Without `canFlush` the writer reports no flush result at all.
    explicit ScriptedWriter(std::size_t chunk, std::deque<IoResult> script = {}, bool canFlush = false)
        : chunkSize(chunk), outcomes(std::move(script)), flushable(canFlush) {}

    IoResult write(std::span<const std::uint8_t> bytes) override {
        ++calls;
        IoResult result{std::min(chunkSize, bytes.size()), {}};
        if (!outcomes.empty()) {
            result = outcomes.front();
            outcomes.pop_front();
        }
        // A scripted byte count must not exceed what the encoder offers in that call, since that
        // many bytes are copied from the span. Bytes count as received even when the outcome also
        // carries an error.
        received.insert(received.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(result.bytes));
        return result;
    }
    std::optional<std::error_code> flush() override {
        // An empty optional differs from an empty error code: the first gives no flush result, the
        // second reports a flush that succeeded.
        if (!flushable) return std::nullopt;
        ++flushes;
        return std::error_code();
    }
    // Adds up the requested time instead of sleeping, so retries run at once and the total can be
    // checked.
    void pause(std::chrono::milliseconds duration) override { paused += duration; }

    int calls = 0;
    int flushes = 0;
    std::chrono::milliseconds paused{0};
    Bytes received;

private:
    std::size_t chunkSize;
    std::deque<IoResult> outcomes;
    bool flushable;
};

TEST(EncodeRequestHeader, WritesInPiecesWithinFiveCalls) {
    const RequestHeader header = requestTo("1.2.3.4", 443);
    ScriptedWriter writer(10, {}, /*canFlush=*/true);
    ASSERT_TRUE(EncodeRequestHeader(writer, header).ok());
    // 26 bytes at 10 a call go out as 10, 10 and 6. The flush is expected once, not after each
    // piece.
    EXPECT_EQ(writer.calls, 3);
    EXPECT_EQ(writer.received, *BuildRequestHeader(header));
    EXPECT_EQ(writer.flushes, 1);
}

TEST(EncodeRequestHeader, FailureTexts) {
    const std::error_code refused = std::make_error_code(std::errc::connection_reset);
    const std::error_code again = std::make_error_code(std::errc::resource_unavailable_try_again);
    const std::error_code timedOut = std::make_error_code(std::errc::timed_out);
    struct Case {
        std::string name;
        std::string host;
        std::size_t chunk;
        std::deque<IoResult> script;
        std::string error;
        int calls;
    };
    // The counts in the texts include bytes taken by the failing call: the hard error arrives with
    // 4 bytes and reports 4/26. The long name gives 23 + 40 = 63 bytes, of which five calls of 10
    // carry 50. A temporary error is retried until the fifth attempt and then reported with its
    // own message, while a time-out, a closed peer or a hard error ends the writing at once.
    const Case cases[] = {
        {"needs more than five calls", std::string(40, 'n'), 10, {},
         "failed to write all Vless header data: written 50/63 bytes after 5 attempts", 5},
        {"nothing taken five times", "1.2.3.4", 10, {{0, {}}, {0, {}}, {0, {}}, {0, {}}, {0, {}}},
         "write returned 0 bytes after 5 attempts (written 0/26 bytes), connection may be blocked or closed", 5},
        {"peer closed", "1.2.3.4", 10, {{10, {}}, {0, base::endOfStream()}},
         "connection closed by peer while writing Vless header (written 10/26 bytes, attempt 2)", 2},
        {"time-out", "1.2.3.4", 10, {{0, timedOut}},
         "write timeout while writing Vless header (written 0/26 bytes, attempt 1): " + timedOut.message(), 1},
        {"hard error", "1.2.3.4", 10, {{4, refused}},
         "failed to write Vless header (written 4/26 bytes, attempt 1): " + refused.message(), 1},
        {"temporary on every attempt", "1.2.3.4", 10, {{0, again}, {0, again}, {0, again}, {0, again}, {0, again}},
         "failed to write Vless header (written 0/26 bytes, attempt 5): " + again.message(), 5},
    };
    for (const auto& c : cases) {
        ScriptedWriter writer(c.chunk, c.script);
        auto status = EncodeRequestHeader(writer, requestTo(c.host, 443));
        ASSERT_FALSE(status.ok()) << c.name;
        EXPECT_EQ(status.error().text(), c.error) << c.name;
        EXPECT_EQ(writer.calls, c.calls) << c.name;
    }
}

TEST(EncodeRequestHeader, RetriesAfterPausesWithoutResendingWhatWasTaken) {
    const RequestHeader header = requestTo("1.2.3.4", 443);
    const std::error_code again = std::make_error_code(std::errc::resource_unavailable_try_again);
    // A call that takes 6 bytes and then reports a temporary error, then an empty write.
    ScriptedWriter writer(100, {{6, again}, {0, {}}});
    ASSERT_TRUE(EncodeRequestHeader(writer, header).ok());
    // The first call takes 6 bytes, the second none, and the third the remaining 20. The two
    // setbacks together ask for 20 ms of pauses. Equal bytes below prove that the first 6 were not
    // sent twice.
    EXPECT_EQ(writer.calls, 3);
    EXPECT_EQ(writer.paused, std::chrono::milliseconds(20));
    EXPECT_EQ(writer.received, *BuildRequestHeader(header));
}

TEST(RequestHeader, AddonsLongerThanTheirLengthByteAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::size_t length;
        const char* error;  // empty: the header is built
    };
    const Case cases[] = {
        {254, ""},
        {255, ""},
        {256, "addons too long: 256 bytes (at most 255)"},
        {300, "addons too long: 300 bytes (at most 255)"},
    };
    for (const auto& c : cases) {
        const RequestHeader header = requestTo("1.2.3.4", 443, Bytes(c.length, 0x5a));
        auto bytes = BuildRequestHeader(header);
        // The limit of 1000 is above the largest valid header here, 26 + 255 = 281 bytes, so
        // splitting plays no part in the result.
        ScriptedWriter writer(1000);
        auto status = EncodeRequestHeader(writer, header);
        if (*c.error == 0) {
            ASSERT_TRUE(bytes.ok()) << c.length << ": " << bytes.error().text();
            EXPECT_EQ(bytes->size(), 26u + c.length);
            // Index 17 follows the version byte and the 16 identifier bytes. It holds the addons
            // length, which is why 255 is the limit.
            EXPECT_EQ((*bytes)[17], c.length);
            EXPECT_TRUE(status.ok()) << c.length;
            continue;
        }
        ASSERT_FALSE(bytes.ok()) << c.length;
        EXPECT_EQ(bytes.error().text(), c.error);
        ASSERT_FALSE(status.ok()) << c.length;
        EXPECT_EQ(status.error().text(), c.error);
        // No call at all shows that the length is checked before the first write; a header cut off
        // halfway would leave the peer waiting for the rest.
        EXPECT_EQ(writer.calls, 0) << c.length;
    }
}

TEST(EncodeRequestHeader, ABadAddressWritesNothing) {
    ScriptedWriter writer(100);
    auto status = EncodeRequestHeader(writer, requestTo(std::string(256, 'n'), 443));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), "domain too long: 256");
    EXPECT_EQ(writer.calls, 0);
}

// Hands out scripted bytes in the given pieces, then end of stream.
class ScriptedReader : public HeaderReader {
public:
    // `piece` caps a single read. The default exceeds every wire used here, so only the caller's
    // buffer and the remaining data limit the read.
    explicit ScriptedReader(Bytes bytes, std::size_t piece = 1000) : data(std::move(bytes)), pieceSize(piece) {}
    IoResult read(std::span<std::uint8_t> out) override {
        // End of stream comes only after the last byte was handed out, in a call of its own with a
        // count of 0; data and the end never arrive together.
        if (position == data.size()) return {0, base::endOfStream()};
        const std::size_t n = std::min({out.size(), pieceSize, data.size() - position});
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position), n, out.begin());
        position += n;
        return {n, {}};
    }
    std::size_t offset() const { return position; }

private:
    Bytes data;
    std::size_t pieceSize;
    std::size_t position = 0;
};

TEST(DecodeResponseHeader, ReadsExactlyTheHeader) {
    struct Case {
        Bytes wire;
        std::size_t piece;
        std::uint8_t version;
        Bytes addons;
    };
    // The third case gives one byte per read, so the decoder has to keep reading until a field is
    // full. Versions 1 and 7 are passed through to the caller and not refused.
    const Case cases[] = {
        {{0x00, 0x00, 'p', 'a', 'y'}, 1000, 0, {}},
        {{0x01, 0x02, 0xaa, 0xbb, 'p'}, 1000, 1, {0xaa, 0xbb}},
        {{0x07, 0x03, 0x01, 0x02, 0x03}, 1, 7, {0x01, 0x02, 0x03}},
    };
    for (const auto& c : cases) {
        ScriptedReader reader(c.wire, c.piece);
        auto header = DecodeResponseHeader(reader);
        ASSERT_TRUE(header.ok()) << header.error().text();
        EXPECT_EQ(header->Version, c.version);
        EXPECT_EQ(header->Addons, c.addons);
        // Two bytes, version and addons length, come before the addons. A decoder that read ahead
        // would swallow payload and move the offset further.
        EXPECT_EQ(reader.offset(), 2 + c.addons.size()) << "the payload stays unread";
    }
}

TEST(DecodeResponseHeader, ShortStreamsFailNamingTheField) {
    struct Case {
        Bytes wire;
        const char* error;
    };
    // A stream that ends before the first byte of a field gives "EOF"; one that ends inside it, as
    // with 1 of 5 addon bytes, gives "unexpected EOF".
    const Case cases[] = {
        {{}, "failed to read version: EOF"},
        {{0x00}, "failed to read addons length: EOF"},
        {{0x00, 0x05}, "failed to read addons: EOF"},
        {{0x00, 0x05, 0xaa}, "failed to read addons: unexpected EOF"},
    };
    for (const auto& c : cases) {
        ScriptedReader reader(c.wire);
        auto header = DecodeResponseHeader(reader);
        ASSERT_FALSE(header.ok());
        EXPECT_EQ(header.error().text(), c.error);
    }
}

TEST(ResponseHeaderParser, LeavesThePayloadUnconsumed) {
    ResponseHeaderParser parser;
    const Bytes wire = {0x00, 0x01, 0x09, 'h', 'i'};
    EXPECT_EQ(parser.feed(std::span(wire).first(1)), 1u);
    EXPECT_FALSE(parser.done());
    // Four bytes are offered, but only the addons length and its single byte are used. The caller
    // has to treat the rest, "hi", as payload.
    EXPECT_EQ(parser.feed(std::span(wire).subspan(1)), 2u);
    ASSERT_TRUE(parser.done());
    EXPECT_EQ(parser.header().Addons, Bytes{0x09});
}

TEST(EncodeMultihopAddon, CompactJsonWithEveryKeyInOrder) {
    MultihopInfo info;
    info.NextHopAddress = "exit.example.com";
    info.NextHopPort = 8443;
    auto addon = EncodeMultihopAddon(info);
    ASSERT_TRUE(addon.ok());
    const std::string json =
        R"({"address":"exit.example.com","port":8443,"public_key":"","short_id":"","server_name":"","fingerprint":"","user_id":""})";
    // The JSON follows a type byte of 1 and its own length in two bytes, high byte first. Fields
    // left unset still appear as keys.
    EXPECT_EQ(*addon, concat({{0x01, static_cast<std::uint8_t>(json.size() >> 8), static_cast<std::uint8_t>(json.size())},
                              text(json)}));
}

TEST(EncodeMultihopAddon, EscapesMarkupCharactersAndRefusesHugeInfo) {
    MultihopInfo info;
    info.ServerName = "a<b>&\"c";
    auto addon = EncodeMultihopAddon(info);
    ASSERT_TRUE(addon.ok());
    // Skips the type byte and the two length bytes.
    const std::string json(addon->begin() + 3, addon->end());
    EXPECT_NE(json.find(R"("server_name":"a\u003cb\u003e\u0026\"c")"), std::string::npos) << json;

    // 70000 characters are more than the two length bytes could express, whose limit is 65535.
    info.ServerName = std::string(70000, 'x');
    auto huge = EncodeMultihopAddon(info);
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().text().rfind("multihop info too large: ", 0), 0u);
}

TEST(EncodeMultihopAddon, RefusesInfoThatARequestCannotCarry) {
    // A next hop as a chain describes it, with an exit host name of `hostLength` characters.
    auto hop = [](std::size_t hostLength) {
        MultihopInfo info;
        info.NextHopAddress = std::string(hostLength, 'h');
        info.NextHopPort = 8443;
        info.PublicKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
        info.ShortID = "0123456789abcdef";
        info.ServerName = "www.microsoft.com";
        info.Fingerprint = "chrome";
        info.UserID = "27848739-7e62-4138-9fd3-098a63964b6b";
        return info;
    };
    // Each host character adds exactly one byte, so a host of `addonLength - base` characters
    // gives an addon of the wanted length.
    const std::size_t base = EncodeMultihopAddon(hop(0))->size();
    // Keeps the unsigned subtraction below from wrapping, as 254 is the smallest fixed length
    // asked for.
    ASSERT_LT(base, 254u);
    struct Case {
        std::size_t addonLength;
        bool fits;
    };
    for (const Case c : {Case{254, true}, Case{255, true}, Case{256, false}, Case{base + 36, false}}) {
        auto addon = EncodeMultihopAddon(hop(c.addonLength - base));
        ASSERT_EQ(addon.ok(), c.fits) << c.addonLength;
        if (c.fits) {
            EXPECT_EQ(addon->size(), c.addonLength);
            EXPECT_TRUE(BuildRequestHeader(requestTo("1.2.3.4", 443, *addon)).ok()) << c.addonLength;
        } else {
            // The text counts the JSON without its 3 leading bytes: an addon of 256 reports 253.
            // The limit of 252 comes from the same sum, 255 - 3.
            EXPECT_EQ(addon.error().text(),
                      fmt::format("multihop info too large: {} bytes (a request carries at most 252)", c.addonLength - 3));
        }
    }
}

}  // namespace
}  // namespace fernway::vless
