// The session's traffic obfuscator as the relay's connections use it. One instance serves every
// connection of a session, so it locks for itself.
//
// Padding never travels as bytes of the stream: the destination could not tell it from data.
// The obfuscator only decides how much padding a chunk gets; the connection carries it where the
// far end strips it (TLS 1.3 record padding, vision padding) and reports what it could carry.
#pragma once

#include <cstddef>

#include <boost/asio/awaitable.hpp>

namespace fernway::client {

class Obfuscator {
public:
    virtual ~Obfuscator() = default;
    virtual bool IsEnabled() const = 0;
    // Counts one upward chunk, lets it steer the threat level, and returns the padding that
    // should travel with it (0 when off or when the mode does not pad).
    virtual std::size_t PaddingFor(std::size_t chunkLength) = 0;
    // What became of that padding: carried by the connection, or dropped because it could not be.
    virtual void NotePadding(std::size_t carried, std::size_t dropped) = 0;
    // The pause before a connection's first upward bytes (none when off or when the mode does not time).
    virtual boost::asio::awaitable<void> AddTimingDelay() = 0;
};

}  // namespace fernway::client
