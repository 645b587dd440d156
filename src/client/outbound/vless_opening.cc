/*
 * Sends the request header under a write deadline. write sets the deadline, leaves encoding and
 * sending to writeRequestHeader, and lifts the deadline on success and on error, so that it
 * doesn't cut off later traffic. The sending is a loop in which HeaderWriteLoop supplies the bytes
 * and judges each result, while the coroutine does the writing and waiting.
 */
#include "client/outbound/vless_opening.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"

namespace fernway::client {
namespace asio = boost::asio;

namespace {

// The request header through the same five-attempt rules as the blocking encoder.
asio::awaitable<base::Status> writeRequestHeader(transport::Conn& conn, const vless::RequestHeader& header) {
    auto bytes = vless::BuildRequestHeader(header);
    // An encoding error returns before the first write, so the peer has received nothing.
    if (!bytes) co_return bytes.error();
    base::logf("[Vless] Encoding header: {} bytes total", bytes->size());
    vless::HeaderWriteLoop loop(*bytes);
    for (;;) {
        auto written = co_await conn.Write(loop.next());
        // A failed write counts as zero bytes and passes its error along, so the loop object can
        // choose between another attempt and giving up. The pointer refers into written, which
        // lives until the end of this round.
        auto step = written ? loop.onWrite(*written, nullptr) : loop.onWrite(0, &written.error());
        if (!step) co_return step.error();
        if (*step == vless::HeaderWriteLoop::Step::done) break;
        if (*step == vless::HeaderWriteLoop::Step::pauseThenWriteAgain) {
            // A timer on the coroutine's own executor suspends only this coroutine; a sleep would
            // block a thread that other connections share.
            asio::steady_timer pause(co_await asio::this_coro::executor, vless::HeaderWriteLoop::kRetryPause);
            co_await pause.async_wait(asio::use_awaitable);
        }
    }
    base::logf("[Vless] ✅ All {} bytes written successfully", bytes->size());
    co_return base::Status{};
}

}  // namespace

asio::awaitable<base::Status> VlessOpening::write(transport::Conn& conn, const OutboundRequest&,
                                                  const vless::RequestHeader& header) {
    base::logf("[VPN] Connection type: {}", typeid(conn).name());
    // A deadline that can't be set is only logged, and the header is then written without that
    // limit.
    if (auto status = conn.SetWriteDeadline(inHeaderTime()); !status)
        base::logf("[VPN] ⚠️  Failed to set write deadline: {}", status.error());
    // Used for log lines only. A domain address of 11 bytes without addons gives 22 + 0 + 11 + 1 =
    // 34.
    const std::size_t estimate = 22 + header.Addons.size() + header.Address.size() +
                                 (header.AddressType == vless::kAddressDomain ? 1 : 0);
    base::logf("[VPN] Encoding Vless header (size: ~{} bytes)...", estimate);
    base::logf("[VPN] Calling vless.EncodeRequestHeader...");

    auto written = co_await writeRequestHeader(conn, header);
    if (!written) {
        base::logf("[VPN] ❌ Error encoding/sending Vless header: {} (error type: {})", written.error(),
                   written.error().code() ? written.error().code().category().name() : "error");
        (void)conn.SetWriteDeadline(std::nullopt);
        co_return base::wrapf(written.error(), "failed to send Vless header");
    }
    base::logf("[VPN] ✅ vless.EncodeRequestHeader completed without error");
    if (auto status = conn.SetWriteDeadline(std::nullopt); !status)
        base::logf("[VPN] ⚠️  Failed to clear write deadline: {}", status.error());
    base::logf("[VPN] ✅ Vless header encoded and sent successfully (~{} bytes)", estimate);
    co_return base::Status{};
}

}  // namespace fernway::client
