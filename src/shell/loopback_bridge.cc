/*
 * Serves HTTP with coroutines on one I/O thread and hands calls to the dispatcher's workers. Start
 * makes the token, binds a port, spawns the accept loop and launches the thread. Each connection
 * then reads a request, answers it with a page file or a call's result, and repeats while the
 * client keeps the connection alive. Everything shares one State, whose answers group counts the
 * responses in progress. Stop drains the workers and then those answers before it halts the I/O
 * thread, so that a finished call can still be sent.
 */
#include "shell/loopback_bridge.h"

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>
#include <openssl/rand.h>

#include "base/log.h"
#include "base/task_group.h"
#include "shell/bridge_message.h"
#include "shell/call_dispatcher.h"
#include "shell/loopback_request.h"
#include "shell/page_policy.h"
#include "transport/accept_loop.h"

namespace fernway::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;
using CallOutcome = base::Result<json>;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Coroutines and queued calls hold references to this, so it must stay at one address until the
// I/O thread has been joined; the bridge keeps it behind a unique_ptr for that.
struct LoopbackBridge::State {
    State(CallTarget& target, PageLookup lookup, std::string secret)
        : dispatcher(target), pages(lookup), token(std::move(secret)) {}

    // The hint says that one thread runs the context. Workers may still post to it.
    asio::io_context io{1};
    std::shared_ptr<transport::ClosableAcceptor> acceptor;
    CallDispatcher dispatcher;
    const PageLookup pages;
    const std::string token;
    // Zero until listen has bound the socket; the host and origin checks compare against it.
    std::uint16_t port = 0;
    // Set before the I/O thread starts and only read afterwards, so it needs no lock.
    std::string contentSecurityPolicy;
    std::thread thread;
    // Lets the destructor follow an explicit Stop. It is a plain bool, so two threads must not
    // call Stop at once.
    bool stopped = false;

    // Requests read but not yet answered; Stop lets them be answered before closing.
    base::TaskGroup answers;
    // The accept loop and one task per connection; cancelling it closes the listener.
    base::TaskGroup connections;
};

namespace {

using State = LoopbackBridge::State;

// Operations return their error code as a value instead of throwing, so a client that goes away is
// an ordinary branch.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kMaxRequestHead = 8 * 1024;
// A client that has not sent its request (or read our answer) by then is cut off.
constexpr auto kClientDeadline = std::chrono::seconds(30);
// After refusing an oversized body, read a bounded amount of it so that closing the socket does
// not reset the connection before the client has read the answer.
constexpr std::size_t kMaxDrain = 4 * kMaxBridgeMessage;
constexpr auto kDrainDeadline = std::chrono::seconds(2);
// How long Stop waits for answers still being written.
constexpr auto kStopLimit = std::chrono::seconds(2);

// 32 bytes become 64 lower-case digits: the bytes 10 and 255 give "0aff". An empty string means
// that the generator failed, and Start then gives up.
std::string randomToken() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
    std::string hex;
    for (const unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

// 11 is Beast's number for HTTP/1.1. The length header is not set here: serveConnection adds it
// with prepare_payload.
Response jsonResponse(http::status status, const json& body) {
    Response res{status, 11};
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    res.body() = jsonText(body);
    return res;
}

Response errorResponse(http::status status, std::string_view text) { return jsonResponse(status, {{"error", text}}); }

Response pageResponse(const PageFile& file, const State& state) {
    Response res{http::status::ok, 11};
    res.set(http::field::content_type, file.contentType);
    res.set(http::field::cache_control, "no-store");
    res.set("Content-Security-Policy", state.contentSecurityPolicy);
    res.set("X-Content-Type-Options", "nosniff");
    // The length is passed explicitly, so a zero byte does not cut the file short.
    res.body().assign(reinterpret_cast<const char*>(file.data.data()), file.data.size());
    return res;
}

// Runs the call on the dispatcher's pool and resumes the caller on its own executor.
asio::awaitable<CallOutcome> runCall(State& state, std::string operation, json args) {
    // Starts the call once the coroutine is suspended, with handler as the means to resume it. The
    // completion may run on a worker, or right here when the dispatcher is stopping. In both cases
    // it posts to the coroutine's executor, so connection code stays on the I/O thread and is not
    // resumed from inside its own initiation.
    auto initiation = [&state](auto handler, std::string op, json callArgs) {
        auto executor = asio::get_associated_executor(handler, state.io.get_executor());
        // The dispatcher keeps its completion in a std::function, which must be copyable.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        state.dispatcher.dispatch(std::move(op), std::move(callArgs), [shared, executor](CallOutcome outcome) {
            asio::post(executor, [shared, outcome = std::move(outcome)]() mutable { (*shared)(std::move(outcome)); });
        });
    };
    auto token = asio::use_awaitable;
    // The completion signature carries only a CallOutcome and no error code, so a failed call
    // arrives as a value to inspect and does not throw.
    co_return co_await asio::async_initiate<decltype(token), void(CallOutcome)>(initiation, token, std::move(operation),
                                                                                 std::move(args));
}

// The token is checked before the body and the name, so a caller without it cannot find out which
// operations exist: an unknown name gets 401 without the token and 404 with it.
asio::awaitable<Response> answerCall(const Request& req, std::string_view operation, State& state) {
    const auto origin = req.find(http::field::origin);
    // A request with no Origin header passes, since clients other than browsers commonly send
    // none; the token then decides.
    if (origin != req.end() && origin->value() != ownOrigin(state.port))
        co_return errorResponse(http::status::forbidden, "forbidden origin");
    if (!hasBearerToken(req[http::field::authorization], state.token)) {
        auto res = errorResponse(http::status::unauthorized, "missing or wrong token");
        res.set(http::field::www_authenticate, "Bearer");
        co_return res;
    }
    auto args = decodeCallArgs(req.body());
    if (!args) co_return errorResponse(http::status::bad_request, args.error().text());
    if (!state.dispatcher.knows(operation))
        co_return errorResponse(http::status::not_found, fmt::format("unknown operation: {}", operation));
    // operation is only a view of the request's target, and the worker needs a string of its own.
    std::string name(operation);
    auto outcome = co_await runCall(state, std::move(name), std::move(*args));
    if (!outcome) co_return errorResponse(http::status::internal_server_error, outcome.error().text());
    co_return jsonResponse(http::status::ok, {{"result", std::move(*outcome)}});
}

// The host is checked before the method, so the check covers page files as well as calls. GET
// looks only among the page files and POST only among the calls, so a GET for "/call/Connect" is
// just a page lookup. req belongs to the caller's parser, which outlives this coroutine, so views
// into it stay valid across the await.
asio::awaitable<Response> answer(const Request& req, State& state) {
    if (!isOwnHost(req[http::field::host], state.port)) co_return errorResponse(http::status::forbidden, "forbidden host");
    if (req.method() == http::verb::get) {
        // The query is cut off first: "/app.js?v=2" looks up "/app.js".
        const PageFile* file = state.pages(targetPath(req.target()));
        if (file == nullptr) co_return errorResponse(http::status::not_found, "not found");
        co_return pageResponse(*file, state);
    }
    if (req.method() != http::verb::post) co_return errorResponse(http::status::method_not_allowed, "method not allowed");
    const auto operation = callOperation(req.target());
    if (!operation) co_return errorResponse(http::status::not_found, "not found");
    co_return co_await answerCall(req, *operation, state);
}

// The deadline is set once for the whole loop, so a client that trickles bytes cannot extend it.
// The total can pass kMaxDrain by less than one 16 KiB read.
asio::awaitable<void> drain(beast::tcp_stream& stream) {
    stream.expires_after(kDrainDeadline);
    std::array<char, 16 * 1024> scrap{};
    std::size_t total = 0;
    while (total < kMaxDrain) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(scrap), kTuple);
        if (ec) break;
        total += n;
    }
}

// The answer to a request that could not be read whole; none when the client just went away.
std::optional<Response> readFailureAnswer(const boost::system::error_code& ec) {
    if (ec == http::error::body_limit) return errorResponse(http::status::payload_too_large, "request body too large");
    if (ec == http::error::header_limit)
        return errorResponse(http::status::request_header_fields_too_large, "request head too large");
    // Used only to get at Beast's HTTP error category. An error from it, other than the two for a
    // closed connection, means that the bytes were not proper HTTP and earns a 400. Socket errors
    // and timeouts belong to other categories and get no answer.
    const boost::system::error_code beastError = http::error::end_of_stream;
    if (ec.category() == beastError.category() && ec != http::error::end_of_stream && ec != http::error::partial_message)
        return errorResponse(http::status::bad_request, "malformed request");
    return std::nullopt;
}

// Handles one connection's requests strictly one after another. It ends when a read or write
// fails, a deadline passes, or either side does not want to keep the connection alive.
asio::awaitable<void> serveConnection(tcp::socket socket, State& state) {
    // Answers are small and a caller waits for each one.
    boost::system::error_code ignoredOption;
    socket.set_option(tcp::no_delay(true), ignoredOption);
    beast::tcp_stream stream(std::move(socket));
    // Lives outside the loop because a read may take in the start of the next request, which must
    // be kept for the next parser.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser takes a single message, so each request needs a new one with its limits set
        // again.
        http::request_parser<http::string_body> parser;
        parser.header_limit(kMaxRequestHead);
        parser.body_limit(kMaxBridgeMessage);
        // Covers the wait for a request as well as its reading, so a kept connection that stays
        // idle is closed after these 30 seconds.
        stream.expires_after(kClientDeadline);
        auto [readError, readBytes] = co_await http::async_read(stream, buffer, parser, kTuple);
        if (readError) {
            auto refusal = readFailureAnswer(readError);
            if (!refusal) break;
            // Part of the refused request may still be unread, so the start of a next one could
            // not be found; the connection has to end here.
            refusal->keep_alive(false);
            refusal->prepare_payload();
            stream.expires_after(kClientDeadline);
            auto [writeError, written] = co_await http::async_write(stream, *refusal, kTuple);
            if (!writeError) {
                boost::system::error_code ignored;
                // Closing only the sending side tells the client that the answer is complete,
                // while drain can still read what it sends.
                stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                co_await drain(stream);
            }
            break;
        }
        const Request& req = parser.get();
        // Counted from here until the write has ended, so Stop waits for the response to go out
        // and not just for the call. An idle connection is not counted and does not hold Stop up.
        state.answers.add();
        auto res = co_await answer(req, state);
        res.keep_alive(req.keep_alive());
        // Must follow the last change to the body: it sets the length by which a client finds the
        // end of the response on a kept connection.
        res.prepare_payload();
        // Started afresh, because the call may have used up the time set for reading the request.
        stream.expires_after(kClientDeadline);
        auto [writeError, written] = co_await http::async_write(stream, res, kTuple);
        state.answers.done();
        if (writeError || !res.keep_alive()) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> acceptLoop(State& state) {
    co_await transport::acceptInto(state.acceptor, state.connections,
                                   {.placement = transport::ConnectionExecutor::acceptors},
                                   [&state](tcp::socket socket) { return serveConnection(std::move(socket), state); });
}

// Port 0 lets the system pick a free port, which is read back once the socket is bound. Each step
// runs only if the ones before it succeeded, so ec keeps the first failure.
base::Status listen(State& state) {
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    tcp::acceptor acceptor(state.io);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return base::Error(fmt::format("listen tcp 127.0.0.1:0: {}", ec.message()), ec);
    state.acceptor = std::make_shared<transport::ClosableAcceptor>(std::move(acceptor));
    state.port = state.acceptor->localEndpoint().port();
    return {};
}

}  // namespace

// Until the accept loop is spawned nothing else uses the state, so the early returns simply drop
// it. The port and the policy are in place before the thread starts.
base::Result<std::unique_ptr<LoopbackBridge>> LoopbackBridge::Start(CallTarget& target, PageLookup pages) {
    std::string token = randomToken();
    if (token.empty()) return base::errorf("failed to start loopback bridge: no random token");
    auto state = std::make_unique<State>(target, pages, std::move(token));
    if (auto listening = listen(*state); !listening) return base::wrapf(listening.error(), "failed to start loopback bridge");
    state->contentSecurityPolicy = pageContentSecurityPolicy(FERNWAY_DEFAULT_BACKEND_URL);
    // Must come before the thread starts: run returns as soon as the context has no work, and the
    // thread would end at once.
    state->connections.spawn(state->io.get_executor(), acceptLoop(*state));
    state->thread = std::thread([io = &state->io] { io->run(); });
    // Only the token's length is logged, since the token itself is a secret.
    base::logf("[Bridge] Loopback bridge listening on http://127.0.0.1:{}/ (token: {} hex digits)", state->port,
               state->token.size());
    return std::unique_ptr<LoopbackBridge>(new LoopbackBridge(std::move(state)));
}

LoopbackBridge::LoopbackBridge(std::unique_ptr<State> state) : state(std::move(state)) {}

LoopbackBridge::~LoopbackBridge() { Stop(); }

std::uint16_t LoopbackBridge::port() const { return state->port; }

const std::string& LoopbackBridge::token() const { return state->token; }

std::string LoopbackBridge::url() const { return fmt::format("http://127.0.0.1:{}/", state->port); }

// Blocks until the workers and the I/O thread have ended, so it must not be called from either.
// The wait for running calls has no limit; only the wait for their answers does.
void LoopbackBridge::Stop() {
    if (state->stopped) return;
    state->stopped = true;
    state->connections.requestStop();
    // Running calls finish and their answers go out while the I/O thread still runs.
    state->dispatcher.stop();
    (void)state->answers.waitFor(kStopLimit);
    // Whatever remains, such as a client too slow to read its answer, is abandoned here. The
    // workers have already finished, so no call completes after this.
    state->io.stop();
    state->thread.join();
    base::logf("[Bridge] Loopback bridge stopped");
}

}  // namespace fernway::shell
