/*
 * Encodes the VLESS request header and sends it through a HeaderWriter. BuildRequestHeader lays
 * the fields out in one buffer; EncodeRequestHeader then drives a HeaderWriteLoop, which decides
 * after each write whether to finish, go on, pause or fail. The loop keeps its progress in attempt
 * and bytesWritten, so next() and onWrite() must alternate, one pair per write. The whole header
 * shares one budget of kMaxAttempts writes, and progress does not renew it.
 */
#include <thread>

#include "base/io_errors.h"
#include "base/ip.h"
#include "base/log.h"
#include "vless/header.h"

namespace fernway::vless {
namespace {

constexpr std::size_t kMaxDomainLength = 255;


// Checks that the address length agrees with its type, then appends the address. Callers pass
// error empty: it doubles as the flag that lets the final insert run, so a rejected address adds
// nothing to out.
void appendAddress(std::vector<std::uint8_t>& out, const RequestHeader& header, std::optional<base::Error>& error) {
    const auto& address = header.Address;
    switch (header.AddressType) {
        case kAddressIPv4:
            if (address.size() != 4) error = base::errorf("invalid IPv4 address length: {}", address.size());
            break;
        case kAddressDomain:
            // Domains alone carry a length byte before the text, since their size does not follow
            // from the type. One byte holds at most 255.
            if (address.size() > kMaxDomainLength) error = base::errorf("domain too long: {}", address.size());
            else out.push_back(static_cast<std::uint8_t>(address.size()));
            break;
        case kAddressIPv6:
            if (address.size() != 16) error = base::errorf("invalid IPv6 address length: {}", address.size());
            break;
        default:
            error = base::errorf("invalid address type: {}", header.AddressType);
    }
    if (!error) out.insert(out.end(), address.begin(), address.end());
}

}  // namespace

void SetDestination(RequestHeader& header, std::string_view host) {
    if (auto ip = base::parseIP(host)) {
        const bool v4 = base::isIPv4Mapped(*ip);
        header.AddressType = v4 ? kAddressIPv4 : kAddressIPv6;
        header.Address.assign(ip->begin() + (v4 ? 12 : 0), ip->end());
    } else {
        header.AddressType = kAddressDomain;
        header.Address.assign(host.begin(), host.end());
    }
}

base::Result<std::vector<std::uint8_t>> BuildRequestHeader(const RequestHeader& header) {
    // Must come before the size is cast to one byte below, where 256 would be written as 0.
    if (header.Addons.size() > kMaxAddonsLength)
        return base::errorf("addons too long: {} bytes (at most {})", header.Addons.size(), kMaxAddonsLength);
    std::vector<std::uint8_t> out;
    // 22 is the fixed part: version 1, user ID 16, addons length 1, command 1, port 2, address
    // type 1. The extra 1 is for a domain's length byte.
    out.reserve(22 + header.Addons.size() + 1 + header.Address.size());
    out.push_back(header.Version);
    const auto& id = header.UserID.raw();
    out.insert(out.end(), id.begin(), id.end());
    out.push_back(static_cast<std::uint8_t>(header.Addons.size()));
    out.insert(out.end(), header.Addons.begin(), header.Addons.end());
    out.push_back(header.Command);
    // High byte first: port 443 goes out as 0x01, 0xBB.
    out.push_back(static_cast<std::uint8_t>(header.Port >> 8));
    out.push_back(static_cast<std::uint8_t>(header.Port));
    out.push_back(header.AddressType);
    std::optional<base::Error> error;
    appendAddress(out, header, error);
    if (error) return *error;
    return out;
}

void HeaderWriter::pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::span<const std::uint8_t> HeaderWriteLoop::next() {
    ++attempt;
    const std::size_t total = header.size();
    base::logf("[Vless] Writing {} bytes (attempt {}/{}, already written: {}/{})...", total - bytesWritten, attempt,
               kMaxAttempts, bytesWritten, total);
    return header.subspan(bytesWritten);
}

// Takes the outcome of the write that next() prepared. The count is capped at what was still
// unsent, so bytesWritten never exceeds total and the subtractions here and in next() cannot wrap.
base::Result<HeaderWriteLoop::Step> HeaderWriteLoop::onWrite(std::size_t written, const base::Error* failure) {
    const std::size_t total = header.size();
    // Bytes a failing call still took are on the wire: count them, or a retry would send them twice.
    bytesWritten += std::min(written, total - bytesWritten);
    if (failure) {
        const std::error_code error = failure->code();
        base::logf("[Vless] ❌ Write error: {} (type: {})", failure->text(), error ? error.category().name() : "error");
        if (base::isEndOfStream(error))
            return base::errorf("connection closed by peer while writing Vless header (written {}/{} bytes, attempt {})",
                                bytesWritten, total, attempt);
        const base::Error& cause = *failure;
        // Tested before isTemporary, so a timeout ends the write even if it would also count as
        // temporary.
        if (base::isTimeout(error))
            return base::wrapf(cause, "write timeout while writing Vless header (written {}/{} bytes, attempt {})",
                               bytesWritten, total, attempt);
        if (!base::isTemporary(error) || attempt == kMaxAttempts)
            return base::wrapf(cause, "failed to write Vless header (written {}/{} bytes, attempt {})", bytesWritten, total,
                               attempt);
        base::logf("[Vless] Temporary error, retrying in 10ms...");
        return Step::pauseThenWriteAgain;
    }
    if (written == 0) {
        base::logf("[Vless] ⚠️  Write returned 0 bytes (attempt {}/{})", attempt, kMaxAttempts);
        if (attempt == kMaxAttempts)
            return base::errorf(
                "write returned 0 bytes after {} attempts (written {}/{} bytes), connection may be blocked or closed",
                kMaxAttempts, bytesWritten, total);
        return Step::pauseThenWriteAgain;
    }
    base::logf("[Vless] ✅ Written {} bytes (total: {}/{})", written, bytesWritten, total);
    // Completion is tested before the budget, so a last attempt that sends the remaining bytes
    // still succeeds.
    if (bytesWritten == total) return Step::done;
    if (attempt == kMaxAttempts)
        return base::errorf("failed to write all Vless header data: written {}/{} bytes after {} attempts", bytesWritten,
                            total, kMaxAttempts);
    return Step::writeAgain;
}

base::Status EncodeRequestHeader(HeaderWriter& writer, const RequestHeader& header) {
    auto bytes = BuildRequestHeader(header);
    if (!bytes) return bytes.error();
    base::logf("[Vless] Encoding header: {} bytes total", bytes->size());

    // The loop hands out views into bytes, which must stay alive and unchanged until the last
    // write.
    HeaderWriteLoop loop(*bytes);
    for (;;) {
        const IoResult result = writer.write(loop.next());
        const std::optional<base::Error> failure =
            result.error ? std::optional(base::Error(result.error.message(), result.error)) : std::nullopt;
        auto step = loop.onWrite(result.bytes, failure ? &*failure : nullptr);
        if (!step) return step.error();
        if (*step == HeaderWriteLoop::Step::done) break;
        if (*step == HeaderWriteLoop::Step::pauseThenWriteAgain) writer.pause(HeaderWriteLoop::kRetryPause);
    }
    base::logf("[Vless] ✅ All {} bytes written successfully", bytes->size());

    // An empty outer value skips both messages; otherwise the inner error tells whether the flush
    // failed. A failed flush is logged and the call still returns success.
    if (auto flushed = writer.flush()) {
        if (*flushed)
            base::logf("[Vless] ⚠️  Warning: failed to flush: {}", flushed->message());
        else
            base::logf("[Vless] ✅ Buffer flushed");
    }
    return {};
}

}  // namespace fernway::vless
