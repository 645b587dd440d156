/*
 * Decides what becomes of a new connection from the first TLS record it sends. `gate` collects
 * that record, parses it as a ClientHello and checks it against the server's keys; an admitted
 * client's bytes go back to the caller with the admission. Other clients that did not hang up are
 * handed to the fallback relay, when one is set. Both outcomes depend on `flight` holding the
 * stream from its first byte, because bytes taken off the socket cannot be read from it again.
 */
#include "reality_gate.h"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/log.h"
#include "byte_relay.h"
#include "deadline.h"
#include "transport/host_port.h"

namespace fernway::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Awaits with this token return their error code in a tuple instead of throwing, so the code has
// to be looked at after each one.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Only `ended` makes `gate` give up without the fallback. `whole` also covers an oversized record
// whose body has not all arrived.
enum class Read { whole, stalled, ended };

// Reads until the first record is whole (or plainly oversized) into `flight`.
asio::awaitable<Read> readFirstRecord(tcp::socket& socket, std::vector<std::uint8_t>& flight,
                                      std::chrono::steady_clock::duration limit) {
    Deadline deadline(socket, limit);
    std::array<std::uint8_t, 4096> chunk;
    for (;;) {
        const std::size_t need = firstRecordSize(flight);
        // A size of zero means it is not known yet, so reading goes on. An oversized record
        // returns at once rather than being collected up to its claimed length.
        if (need != 0 && (flight.size() >= need || need - kRecordHeaderSize > kMaxRecordBody)) co_return Read::whole;
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kAsTuple);
        flight.insert(flight.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        // Expiry also surfaces as a read error, so the deadline is asked which it was: a stalled
        // client still gets the fallback.
        if (ec) co_return deadline.expired() ? Read::stalled : Read::ended;
    }
}

// The fallback site answers the connection as if it had been dialled itself: it gets the bytes
// read so far, then both ways are relayed until either side ends.
asio::awaitable<void> relayToFallback(tcp::socket& client, const std::vector<std::uint8_t>& flight,
                                      const std::string& fallback, std::chrono::steady_clock::duration limit) {
    tcp::socket site(client.get_executor());
    auto split = transport::SplitHostPort(fallback);
    if (!split) co_return;
    tcp::resolver resolver(client.get_executor());
    auto [resolveError, endpoints] = co_await resolver.async_resolve(split->host, split->port, kAsTuple);
    boost::system::error_code connectError = resolveError;
    if (!resolveError) connectError = co_await connectWithin(site, endpoints, limit);
    if (connectError) {
        base::logf("[Server] the fallback {} cannot be reached: {}", fallback, connectError.message());
        co_return;
    }
    // These bytes must go out before the pumps start, or the site would see the client's later
    // bytes first.
    auto [writeError, written] = co_await asio::async_write(site, asio::buffer(flight), kAsTuple);
    if (writeError) co_return;
    // Only the sending side is shut, so a client that has finished its request still receives the
    // answer.
    auto upward = [&]() -> asio::awaitable<void> {
        co_await pump(client, site);
        boost::system::error_code ignored;
        site.shutdown(tcp::socket::shutdown_send, ignored);
    };
    // Closing both sockets also ends a read still pending in `upward`; the `&&` below waits for
    // both directions.
    auto downward = [&]() -> asio::awaitable<void> {
        co_await pump(site, client);
        boost::system::error_code ignored;
        client.close(ignored);
        site.close(ignored);
    };
    co_await (upward() && downward());
}

}  // namespace

asio::awaitable<std::optional<Admitted>> gate(tcp::socket& socket, const RealityServer& server,
                                              std::chrono::steady_clock::duration limit) {
    boost::system::error_code ignored;
    const std::string peer = socket.remote_endpoint(ignored).address().to_string();
    std::vector<std::uint8_t> flight;
    const Read read = co_await readFirstRecord(socket, flight, limit);
    if (read == Read::ended) co_return std::nullopt;

    // This text stands for the stalled case; a parse or admission failure replaces it.
    base::Error refusal = base::errorf("it sent no whole first record in time");
    if (read == Read::whole) {
        auto hello = parseClientHello(flight);
        if (hello) {
            auto admitted = admit(*hello, server.keys, std::chrono::system_clock::now());
            if (admitted) co_return Admitted{std::move(flight), std::move(*admitted), hello->serverName};
            refusal = admitted.error();
        } else {
            refusal = hello.error();
        }
    }
    base::logf("[Server] {} did not prove it knows our key ({}): {}", peer, refusal,
               server.fallback.empty() ? "closed" : "relayed to " + server.fallback);
    // `gate` returns only after the relay has ended, so the caller has nothing left to serve.
    if (!server.fallback.empty()) co_await relayToFallback(socket, flight, server.fallback, limit);
    co_return std::nullopt;
}

}  // namespace fernway::server
