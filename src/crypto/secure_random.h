// Bytes from the operating system's cryptographic generator (through OpenSSL) for the data paths'
// small draws: nonces, padding lengths and bytes, chunk sizes. One call to the generator costs
// microseconds, more than sealing a datagram, so small draws come from a block taken per thread.
#pragma once

#include <cstdint>
#include <span>

namespace fernway::crypto {

// Fills `out`; false when the generator fails. A fork discards every thread's block, so parent
// and child never hand out the same bytes.
bool secureRandom(std::span<std::uint8_t> out);

}  // namespace fernway::crypto
