// A bulk exchange with an echo destination through a connected socket: one thread writes a
// pattern and half-closes, the caller reads everything back until the end.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <thread>
#include <vector>

namespace fernway::vision::test {

// MiB per transfer: 16 by default, more with FERNWAY_VISION_BULK_MIB (the long run uses hundreds).
inline std::size_t bulkBytes() {
    const char* mib = std::getenv("FERNWAY_VISION_BULK_MIB");
    return (mib ? std::strtoull(mib, nullptr, 10) : 16) << 20;
}

// The bytes of a pattern in turn, for transfers too long to hold whole.
class PatternStream {
public:
    explicit PatternStream(std::uint8_t seed) : x(0x9E3779B9u ^ seed) {}
    void fill(std::span<std::uint8_t> out) {
        for (auto& b : out) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<std::uint8_t>(x);
        }
    }

private:
    std::uint32_t x;
};

inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> out(size);
    PatternStream(seed).fill(out);
    return out;
}

// What came back for `sent`: `writeAll(bytes)` sends and half-closes, `readSome(buffer)` returns
// 0 at the end.
template <class WriteAll, class ReadSome>
std::vector<std::uint8_t> echoThrough(const std::vector<std::uint8_t>& sent, WriteAll writeAll, ReadSome readSome) {
    std::thread writer([&] { writeAll(sent); });
    std::vector<std::uint8_t> back;
    back.reserve(sent.size());
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        const std::size_t n = readSome(buffer);
        if (n == 0) break;
        back.insert(back.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    writer.join();
    return back;
}

}  // namespace fernway::vision::test
