// The payload compressor as the upward path of a tunnel connection uses it, apart from the
// service that implements it, so that the outbound layers need only this and the compression
// service needs nothing of theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace fernway::client {

// What the session's server said, in its response header, about decoding compressed chunks.
enum class ServerSupport { unknown, announced, notAnnounced };

// The session's payload compressor; shared by every connection, so it locks for itself.
class Compressor {
public:
    virtual ~Compressor() = default;
    virtual bool IsEnabled() const = 0;
    virtual base::Result<std::vector<std::uint8_t>> Compress(std::span<const std::uint8_t> data) = 0;
    // The server's word, remembered for the session's later connections.
    virtual ServerSupport serverSupport() const = 0;
    virtual void noteServerSupport(bool announced) = 0;
    // Upward bytes that went out unchanged because the connection's server cannot decode chunks.
    virtual void noteSentUnsupported(std::size_t bytes) = 0;
};

}  // namespace fernway::client
