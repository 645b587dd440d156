// The VLESS version-0 request and response headers, and our multi-hop addon.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "crypto/uuid.h"

namespace fernway::vless {

inline constexpr std::uint8_t kAddressIPv4 = 1;
inline constexpr std::uint8_t kAddressDomain = 2;
inline constexpr std::uint8_t kAddressIPv6 = 3;
inline constexpr std::uint8_t kCommandTCP = 1;
inline constexpr std::uint8_t kAddonMultihop = 1;
// The request carries its addons' length in one byte: a longer addon would be misread by every
// receiver, so none is ever written.
inline constexpr std::size_t kMaxAddonsLength = 255;

struct RequestHeader {
    std::uint8_t Version = 0;
    crypto::UUID UserID;
    std::uint8_t Command = kCommandTCP;
    std::uint8_t AddressType = 0;
    std::vector<std::uint8_t> Address;
    std::uint16_t Port = 0;
    std::vector<std::uint8_t> Addons;
    std::string Flow;  // carried for the session; never written to the wire
};

struct ResponseHeader {
    std::uint8_t Version = 0;
    std::vector<std::uint8_t> Addons;
};

// The next hop that an entry server is asked to forward to.
struct MultihopInfo {
    std::string NextHopAddress;
    std::uint16_t NextHopPort = 0;
    std::string PublicKey;
    std::string ShortID;
    std::string ServerName;
    std::string Fingerprint;
    std::string UserID;
};

// Sets AddressType and Address for a destination host: IPv4 literals and IPv4-mapped IPv6
// literals as type 1, other IP literals as type 3, any other text as a name, byte for byte.
void SetDestination(RequestHeader& header, std::string_view host);

// The header's bytes; fails on an address that does not fit its type and on addons longer than
// kMaxAddonsLength.
base::Result<std::vector<std::uint8_t>> BuildRequestHeader(const RequestHeader& header);

// What one read or write call did, as a socket reports it: the bytes moved and the error met.
// End of stream is boost::asio::error::eof; time-outs and temporary conditions are told by
// their std::errc values.
struct IoResult {
    std::size_t bytes = 0;
    std::error_code error;
};

// Where the encoded header goes.
class HeaderWriter {
public:
    virtual ~HeaderWriter() = default;
    virtual IoResult write(std::span<const std::uint8_t> bytes) = 0;
    // nullopt when the writer has nothing to flush; otherwise the flush's result.
    virtual std::optional<std::error_code> flush() { return std::nullopt; }
    // Waits before the next attempt (a test may make this instant).
    virtual void pause(std::chrono::milliseconds duration);
};

// The write of one header in at most five write calls, as a state machine, so that blocking
// and asynchronous callers share one set of rules. Call next(), write those bytes, report the
// result with onWrite(), and repeat while it asks for more.
class HeaderWriteLoop {
public:
    static constexpr int kMaxAttempts = 5;
    static constexpr std::chrono::milliseconds kRetryPause{10};

    enum class Step { done, writeAgain, pauseThenWriteAgain };

    explicit HeaderWriteLoop(std::span<const std::uint8_t> bytes) : header(bytes) {}

    // The bytes the next call should write; logs the attempt.
    std::span<const std::uint8_t> next();
    // `error` is null when the call succeeded; its code tells end of stream, time-outs and
    // temporary conditions apart.
    base::Result<Step> onWrite(std::size_t written, const base::Error* error);

private:
    std::span<const std::uint8_t> header;
    std::size_t bytesWritten = 0;
    int attempt = 0;
};

// Builds the header and writes it, then flushes when the writer can.
base::Status EncodeRequestHeader(HeaderWriter& writer, const RequestHeader& header);

// Reads the response header from bytes as they arrive. Bytes after the header are left
// unconsumed for the payload.
class ResponseHeaderParser {
public:
    // Consumes what it needs of `bytes` and returns how many it took.
    std::size_t feed(std::span<const std::uint8_t> bytes);
    // Bytes still needed by the field being read (0 when done).
    std::size_t wanted() const;
    bool done() const { return stage == Stage::done; }
    const ResponseHeader& header() const { return parsedHeader; }
    // The error for a stream that ended (or failed with `cause`) before the header was whole.
    base::Error failure(const base::Error& cause) const;

private:
    enum class Stage { version, addonsLength, addons, done };
    Stage stage = Stage::version;
    std::size_t addonsLength = 0;
    std::size_t fieldRead = 0;  // bytes of the current field already read
    ResponseHeader parsedHeader;
};

// A blocking source of bytes for DecodeResponseHeader.
class HeaderReader {
public:
    virtual ~HeaderReader() = default;
    // Reads up to bytes.size() bytes; at the end of the stream, none and an error.
    virtual IoResult read(std::span<std::uint8_t> bytes) = 0;
};

// Reads exactly the response header and nothing more from `reader`.
base::Result<ResponseHeader> DecodeResponseHeader(HeaderReader& reader);

// The addon for `info`; fails when it would not fit in a request's addons.
base::Result<std::vector<std::uint8_t>> EncodeMultihopAddon(const MultihopInfo& info);

}  // namespace fernway::vless
