// The shared pool of 32 KiB relay buffers, so that connections do not allocate a buffer each.
// Safe for use from many tasks at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fernway::pool {

inline constexpr std::size_t kBufferSize = 32768;

using Buffer = std::vector<std::uint8_t>;

// A buffer from the pool, or a new one when the pool is empty; its size is kBufferSize.
Buffer Get();

// Returns a buffer to the pool. Buffers whose capacity is below kBufferSize are dropped; kept
// ones are resized to their capacity. The pool holds a bounded number of idle buffers and
// frees the rest, so a burst of connections does not pin its memory for good.
void Put(Buffer buffer);

// How many idle buffers the pool holds at most.
inline constexpr std::size_t kMaxIdleBuffers = 256;

// Holds a pooled buffer for one scope and gives it back when the scope ends.
class Lease {
public:
    Lease() : buffer(Get()) {}
    ~Lease() {
        if (buffer.capacity() != 0) Put(std::move(buffer));
    }
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    std::span<std::uint8_t> span() { return buffer; }
    std::uint8_t* data() { return buffer.data(); }
    std::size_t size() const { return buffer.size(); }

private:
    Buffer buffer;
};

// Idle buffers currently held (for tests and diagnostics).
std::size_t IdleCount();

}  // namespace fernway::pool
