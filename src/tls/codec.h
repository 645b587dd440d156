// Bounded reading and writing of TLS wire structures. Every read checks what is left and fails
// cleanly at the end of input; a length-prefixed block narrows the reader to exactly that block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fernway::tls {

class Reader {
public:
    explicit Reader(std::span<const uint8_t> input) : data(input) {}

    bool empty() const { return data.empty(); }
    size_t remaining() const { return data.size(); }
    std::span<const uint8_t> rest() const { return data; }

    bool u8(uint8_t& out) { return uint(1, out); }
    bool u16(uint16_t& out) { return uint(2, out); }
    bool u24(uint32_t& out) { return uint(3, out); }

    bool bytes(size_t n, std::span<const uint8_t>& out) {
        if (n > data.size()) return false;
        out = data.first(n);
        data = data.subspan(n);
        return true;
    }

    // A block behind a `lengthBytes`-byte big-endian length (1..3).
    bool block(int lengthBytes, std::span<const uint8_t>& out) {
        uint32_t n = 0;
        return uint(lengthBytes, n) && bytes(n, out);
    }

    // The same block as a reader of its own, for nested structures.
    bool sub(int lengthBytes, Reader& out) {
        std::span<const uint8_t> b;
        if (!block(lengthBytes, b)) return false;
        out = Reader(b);
        return true;
    }

private:
    template <class T>
    bool uint(int n, T& out) {
        if (static_cast<size_t>(n) > data.size()) return false;
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | data[i];
        out = static_cast<T>(v);
        data = data.subspan(n);
        return true;
    }

    std::span<const uint8_t> data;
};

// Appends wire structures to a caller-owned vector. A block writes a placeholder length and
// patches it once its body is written; a block longer than its prefix can say marks the writer failed.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& output) : out(output) {}

    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) { uint(2, v); }
    void u24(uint32_t v) { uint(3, v); }
    void bytes(std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }

    // Writes a `lengthBytes`-byte length, then what `body` writes, and patches the length.
    template <class Body>
    void block(int lengthBytes, Body&& body) {
        const size_t start = out.size();
        out.insert(out.end(), static_cast<size_t>(lengthBytes), uint8_t{0});
        body();
        const size_t n = out.size() - start - lengthBytes;
        if (n >> (8 * lengthBytes)) failed = true;
        for (int i = 0; i < lengthBytes; ++i)
            out[start + i] = static_cast<uint8_t>(n >> (8 * (lengthBytes - 1 - i)));
    }
    bool ok() const { return !failed; }

private:
    void uint(int n, uint32_t v) {
        for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    std::vector<uint8_t>& out;
    bool failed = false;
};

}  // namespace fernway::tls
