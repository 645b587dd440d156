#include "client/dns/dns_message.h"

#include <algorithm>
#include <optional>

namespace fernway::client::dns {
namespace {

constexpr std::uint16_t kTypeOpt = 41;
constexpr std::uint8_t kQrBit = 0x80;  // in the third byte
constexpr std::uint8_t kTcBit = 0x02;  // in the third byte

std::uint16_t read16(std::span<const std::uint8_t> message, std::size_t at) {
    return static_cast<std::uint16_t>(message[at] << 8 | message[at + 1]);
}

// Where the name at `at` ends; compression pointers end a name and are not followed, since only
// the name's length in this place matters here.
std::optional<std::size_t> skipName(std::span<const std::uint8_t> message, std::size_t at) {
    while (at < message.size()) {
        const std::uint8_t length = message[at];
        if (length == 0) return at + 1;
        if ((length & 0xC0) == 0xC0) return at + 2 <= message.size() ? std::optional(at + 2) : std::nullopt;
        if ((length & 0xC0) != 0) return std::nullopt;
        at += 1 + length;
    }
    return std::nullopt;
}

std::optional<std::size_t> skipQuestions(std::span<const std::uint8_t> message, std::size_t count, std::size_t at) {
    for (std::size_t i = 0; i < count; ++i) {
        auto end = skipName(message, at);
        if (!end || *end + 4 > message.size()) return std::nullopt;
        at = *end + 4;  // type and class
    }
    return at;
}

struct Record {
    std::uint16_t type, klass;
    std::size_t end;
};

std::optional<Record> readRecord(std::span<const std::uint8_t> message, std::size_t at) {
    auto name = skipName(message, at);
    if (!name || *name + 10 > message.size()) return std::nullopt;
    const std::size_t end = *name + 10 + read16(message, *name + 8);
    if (end > message.size()) return std::nullopt;
    return Record{read16(message, *name), read16(message, *name + 2), end};
}

}  // namespace

DatagramKind classify(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < kHeaderSize) return DatagramKind::TooShort;
    return (datagram[2] & kQrBit) != 0 ? DatagramKind::Response : DatagramKind::Query;
}

std::uint16_t messageId(std::span<const std::uint8_t> datagram) { return read16(datagram, 0); }

std::size_t acceptedAnswerSize(std::span<const std::uint8_t> query) {
    if (query.size() < kHeaderSize) return kClassicUdpLimit;
    auto at = skipQuestions(query, read16(query, 4), kHeaderSize);
    const std::size_t records = std::size_t{read16(query, 6)} + read16(query, 8) + read16(query, 10);
    for (std::size_t i = 0; at && i < records; ++i) {
        auto record = readRecord(query, *at);
        if (!record) break;
        // An OPT record in the additional section carries the asker's UDP payload size as its class.
        if (i >= records - read16(query, 10) && record->type == kTypeOpt)
            return std::max<std::size_t>(kClassicUdpLimit, record->klass);
        at = record->end;
    }
    return kClassicUdpLimit;
}

std::vector<std::uint8_t> fitAnswer(std::span<const std::uint8_t> answer, std::size_t limit) {
    limit = std::max(limit, kHeaderSize);  // so that a message over the limit has a whole header
    if (answer.size() <= limit) return {answer.begin(), answer.end()};
    const auto questionEnd = skipQuestions(answer, read16(answer, 4), kHeaderSize);
    const bool withQuestion = questionEnd && *questionEnd <= limit;
    std::vector<std::uint8_t> truncated(answer.begin(), answer.begin() + (withQuestion ? *questionEnd : kHeaderSize));
    truncated[2] |= kTcBit;
    if (!withQuestion) truncated[4] = truncated[5] = 0;
    std::fill(truncated.begin() + 6, truncated.begin() + kHeaderSize, std::uint8_t{0});
    return truncated;
}

}  // namespace fernway::client::dns
