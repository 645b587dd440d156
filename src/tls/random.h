// The source of randomness the engine draws from. Production uses the CSPRNG; tests pass a
// deterministic function so that hellos and key shares can be compared byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace fernway::tls {

using RandomFn = std::function<void(std::span<uint8_t>)>;  // fills the span

// RAND_bytes; aborts on failure, since continuing with predictable bytes would be worse.
void secureRandom(std::span<uint8_t> out);

}  // namespace fernway::tls
