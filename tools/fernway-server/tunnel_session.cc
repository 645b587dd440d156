#include "tunnel_session.h"

#include <algorithm>
#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/ip.h"
#include "base/log.h"
#include "byte_relay.h"
#include "client/compression/chunk_framing.h"
#include "deadline.h"
#include "framed_stream.h"
#include "opening.h"
#include "pool/buffer_pool.h"
#include "vless/request_parser.h"

namespace fernway::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
// TLS, with vision frames inside when the client frames its opening.
using TlsStream = FramedStream;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr auto kStepLimit = 10s;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

std::string destinationHost(const vless::RequestHeader& header) {
    const auto& a = header.Address;
    if (header.AddressType == vless::kAddressDomain) return {a.begin(), a.end()};
    if (header.AddressType == vless::kAddressIPv4) return base::formatIPv4(std::span<const std::uint8_t, 4>(a.data(), 4));
    base::IPBytes bytes;
    std::copy_n(a.begin(), bytes.size(), bytes.begin());
    return base::formatIP(bytes);
}

// Reads until a whole opening (a request header or a Z-Aduza packet) has arrived; what came
// after it is left in `buffer` from `parsed.size` to `filled`.
asio::awaitable<base::Result<vless::ParsedRequest>> readRequest(TlsStream& tunnel, std::array<std::uint8_t, 1024>& buffer,
                                                                 std::size_t& filled, const std::vector<crypto::UUID>& users) {
    Deadline deadline(tunnel.next_layer(), kStepLimit);
    for (;;) {
        auto [ec, n] = co_await tunnel.async_read_some(asio::buffer(buffer.data() + filled, buffer.size() - filled), kAsTuple);
        if (ec) co_return base::errorf("reading the request header: {}", ec.message());
        filled += n;
        auto parsed = parseOpening(std::span(buffer.data(), filled), users);
        if (!parsed) co_return parsed.error();
        if (*parsed) co_return std::move(**parsed);
        if (filled >= kMaxOpeningSize) co_return base::errorf("request header too long");
    }
}

// Writes the original bytes of the chunks in `bytes` to `destination`, a chunk at a time so that
// a burst of small chunks that inflate a lot never piles up; false when the stream is broken or
// the destination is gone.
asio::awaitable<bool> forwardChunks(client::ChunkDecoder& decoder, std::span<const std::uint8_t> bytes,
                                    tcp::socket& destination, std::vector<std::uint8_t>& restored) {
    while (!bytes.empty()) {
        restored.clear();
        auto taken = decoder.feed(bytes, restored);
        if (!taken) {
            base::logf("[Server] dropping a broken chunk stream: {}", taken.error());
            co_return false;
        }
        bytes = bytes.subspan(*taken);
        if (restored.empty()) continue;
        auto [writeError, written] = co_await asio::async_write(destination, asio::buffer(restored), kAsTuple);
        if (writeError) co_return false;
    }
    co_return true;
}

// The upward copy of a client that sends compressed chunks. A broken stream, or one cut inside a
// chunk, lost bytes: the destination is cut off rather than shown a clean end.
asio::awaitable<void> pumpChunks(TlsStream& tunnel, tcp::socket& destination, client::ChunkDecoder& decoder) {
    pool::Lease buffer;
    std::vector<std::uint8_t> restored;
    bool intact = true;
    for (;;) {
        auto [readError, n] = co_await tunnel.async_read_some(asio::buffer(buffer.data(), buffer.size()), kAsTuple);
        if (n > 0 && !co_await forwardChunks(decoder, std::span(buffer.data(), n), destination, restored)) {
            intact = false;
            break;
        }
        if (readError) break;
    }
    if (!intact || decoder.midChunk()) {
        boost::system::error_code ignored;
        destination.close(ignored);
        tunnel.next_layer().close(ignored);
    }
}

asio::awaitable<void> relay(TlsStream& tunnel, tcp::socket& destination, client::ChunkDecoder* chunks) {
    auto upward = [&]() -> asio::awaitable<void> {
        if (chunks) co_await pumpChunks(tunnel, destination, *chunks);
        else co_await pump(tunnel, destination);
        // The client is done sending: pass the end on and keep the answer flowing.
        boost::system::error_code ignored;
        destination.shutdown(tcp::socket::shutdown_send, ignored);
    };
    auto downward = [&]() -> asio::awaitable<void> {
        co_await pump(destination, tunnel);
        // The destination is done: the tunnel connection ends with it.
        boost::system::error_code ignored;
        tunnel.next_layer().close(ignored);
        destination.close(ignored);
    };
    co_await (upward() && downward());
}

bool knownUser(const Options& options, const crypto::UUID& user) {
    return std::find(options.users.begin(), options.users.end(), user) != options.users.end();
}

}  // namespace

asio::awaitable<void> serveTunnel(tcp::socket socket, asio::ssl::context& tls, const Options& options,
                                  const RealityServer* reality) {
    boost::system::error_code ignored;
    const auto peer = socket.remote_endpoint(ignored);
    socket.set_option(tcp::no_delay(true), ignored);
    std::optional<Admitted> admitted;
    if (reality) {
        admitted = co_await gate(socket, *reality, kStepLimit);
        if (!admitted) co_return;
    }
    TlsStream tunnel(std::move(socket), tls, admitted ? std::move(admitted->readAlready) : std::vector<std::uint8_t>{});
    if (admitted) {
        const std::string& name = admitted->serverName.empty() ? options.serverNames.front() : admitted->serverName;
        if (auto presented = reality->identity.presentOn(tunnel.native_handle(), admitted->admission.authKey, name);
            !presented) {
            base::logf("[Server] cannot answer {}: {}", peer.address().to_string(), presented.error());
            co_return;
        }
    }

    {
        Deadline deadline(tunnel.next_layer(), kStepLimit);
        auto [ec] = co_await tunnel.async_handshake(asio::ssl::stream_base::server, kAsTuple);
        if (ec) {
            base::logf("[Server] TLS handshake with {} failed: {}", peer.address().to_string(), ec.message());
            co_return;
        }
    }

    if (auto framing = co_await tunnel.detectFraming(options.users, kStepLimit); !framing) {
        base::logf("[Server] rejected {}: {}", peer.address().to_string(), framing.error());
        co_return;
    }
    std::array<std::uint8_t, 1024> buffer;
    std::size_t filled = 0;
    auto request = co_await readRequest(tunnel, buffer, filled, options.users);
    if (!request) {
        base::logf("[Server] rejected {}: {}", peer.address().to_string(), request.error());
        co_return;
    }
    const vless::RequestHeader& header = request->header;
    // Unknown users and commands learn nothing: the connection just ends.
    if (!knownUser(options, header.UserID) || header.Command != vless::kCommandTCP) {
        base::logf("[Server] rejected {}: {}", peer.address().to_string(),
                   header.Command != vless::kCommandTCP ? "unsupported command" : "unknown user");
        co_await tunnel.async_shutdown(kAsTuple);
        co_return;
    }
    // Forwarding to a next hop is not implemented: carrying the traffic from here instead would
    // put it out from where the user did not ask.
    const bool chunked = client::isChunkFramingAddon(header.Addons);
    if (!header.Addons.empty() && !chunked) {
        base::logf("[Server] rejected {}: multi-hop forwarding is not supported", peer.address().to_string());
        co_await tunnel.async_shutdown(kAsTuple);
        co_return;
    }

    const std::string host = destinationHost(header);
    tcp::socket destination(tunnel.get_executor());
    {
        tcp::resolver resolver(tunnel.get_executor());
        auto [resolveError, endpoints] = co_await resolver.async_resolve(host, std::to_string(header.Port), kAsTuple);
        boost::system::error_code connectError = resolveError;
        if (!resolveError) connectError = co_await connectWithin(destination, endpoints, kStepLimit);
        if (connectError) {
            base::logf("[Server] cannot reach {}:{}: {}", host, header.Port, connectError.message());
            co_return;
        }
    }
    destination.set_option(tcp::no_delay(true), ignored);
    base::logf("[Server] {} -> {}:{}", peer.address().to_string(), host, header.Port);

    // The response header goes out at once, before the destination says anything, and tells the
    // client that compressed chunks are welcome here.
    const auto response = client::announcingResponseHeader();
    auto [writeError, written] = co_await asio::async_write(tunnel, asio::buffer(response), kAsTuple);
    if (writeError) co_return;
    client::ChunkDecoder decoder;
    client::ChunkDecoder* chunks = chunked ? &decoder : nullptr;
    if (filled > request->size) {
        const auto early = std::span<const std::uint8_t>(buffer.data() + request->size, filled - request->size);
        if (chunks) {
            std::vector<std::uint8_t> restored;
            if (!co_await forwardChunks(decoder, early, destination, restored)) co_return;
        } else {
            auto [earlyError, n] = co_await asio::async_write(destination, asio::buffer(early.data(), early.size()), kAsTuple);
            if (earlyError) co_return;
        }
    }
    co_await relay(tunnel, destination, chunks);
}

}  // namespace fernway::server
