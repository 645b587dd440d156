// What the forwarder needs to know of a DNS message it cannot trust: whether a datagram is a
// query at all, how large an answer its asker accepts over UDP, and the short form of an answer
// that is too large for it. Pure, so the fuzz target reaches it without sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fernway::client::dns {

inline constexpr std::size_t kHeaderSize = 12;
// What every asker accepts over UDP (RFC 1035); more only when its query advertises more (EDNS).
inline constexpr std::size_t kClassicUdpLimit = 512;

enum class DatagramKind { TooShort, Response, Query };

DatagramKind classify(std::span<const std::uint8_t> datagram);
// The message ID of a datagram of at least a header's size.
std::uint16_t messageId(std::span<const std::uint8_t> datagram);

// 512, or the UDP payload size that the query's EDNS OPT record advertises when that is larger.
// A query that does not parse gets 512.
std::size_t acceptedAnswerSize(std::span<const std::uint8_t> query);

// `answer` unchanged when it fits `limit`. Otherwise what a resolver sends over UDP in that case:
// the header with the TC bit set and no records, with the question section when it fits, so that
// the asker repeats the query over TCP rather than taking a message cut short.
std::vector<std::uint8_t> fitAnswer(std::span<const std::uint8_t> answer, std::size_t limit);

}  // namespace fernway::client::dns
