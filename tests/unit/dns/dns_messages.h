// DNS messages built by hand for the forwarder's tests: queries with or without an EDNS record,
// and answers of a chosen size.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace fernway::client::dns::test {

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void putName(std::vector<std::uint8_t>& out, std::string_view name) {
    while (!name.empty()) {
        const auto dot = name.find('.');
        const auto label = name.substr(0, dot);
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    }
    out.push_back(0);
}

// A standard query for the A record of `name`, with an OPT record advertising `udpSize` if given.
inline std::vector<std::uint8_t> query(std::string_view name, std::uint16_t id = 0x1234,
                                       std::optional<std::uint16_t> udpSize = std::nullopt) {
    std::vector<std::uint8_t> out;
    put16(out, id);
    put16(out, 0x0100);  // RD
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, udpSize ? 1 : 0);
    putName(out, name);
    put16(out, 1);  // A
    put16(out, 1);  // IN
    if (udpSize) {
        out.push_back(0);  // root
        put16(out, 41);
        put16(out, *udpSize);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);  // no options
    }
    return out;
}

// The answer to `asked` (its question kept) with `records` TXT records of 200 bytes each.
inline std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& asked, std::uint16_t records) {
    std::vector<std::uint8_t> out(asked.begin(), asked.end());
    out[2] |= 0x80;  // QR
    out[6] = static_cast<std::uint8_t>(records >> 8);
    out[7] = static_cast<std::uint8_t>(records);
    out[10] = out[11] = 0;
    std::size_t questionEnd = 12;
    while (out[questionEnd] != 0) questionEnd += 1 + out[questionEnd];
    out.resize(questionEnd + 5);
    for (std::uint16_t i = 0; i < records; ++i) {
        put16(out, 0xC00C);  // the question's name
        put16(out, 16);      // TXT
        put16(out, 1);
        put16(out, 0);
        put16(out, 60);
        put16(out, 200);
        out.push_back(199);
        out.insert(out.end(), 199, static_cast<std::uint8_t>('a' + i % 26));
    }
    return out;
}

}  // namespace fernway::client::dns::test
