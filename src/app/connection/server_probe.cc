// The check before connecting: can the server be reached over TCP, and does it complete the
// camouflaged handshake? Its failure only explains; Connect goes on regardless.
#include <future>

#include <boost/asio/strand.hpp>

#include "app/connection/server_probe.h"

#include "app/connection/connection_params.h"
#include "base/spawn_with_future.h"
#include "base/log.h"
#include "base/text.h"
#include "crypto/public_key.h"
#include "reality/client.h"
#include "transport/host_port.h"
#include "transport/tcp_dial.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The two stage limits add up to the whole test: 5 s for TCP plus 10 s for the handshake is 15 s.
// The grace is slack between a dial's own time limit and the wait on it, so that the two don't
// expire at the same instant. The text of timeoutHelp spells out the 10 seconds, so it has to
// change together with kHandshakeLimit.
constexpr auto kWholeTest = 15s;
constexpr auto kTcpLimit = 5s;
constexpr auto kHandshakeLimit = 10s;
constexpr auto kHandshakeGrace = 2s;

// Two digits make one byte, the first being the upper half: "a1" gives 10 << 4 | 1 = 161. Empty
// text is an error rather than an empty vector, so a missing short_id ends the test before any
// dial. The even-length check is also what keeps text[i + 1] inside the text.
base::Result<std::vector<std::uint8_t>> decodeHex(std::string_view text) {
    if (text.empty()) return base::errorf("empty hex string");
    if (text.size() % 2) return base::errorf("odd length hex string");
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = base::hexDigitValue(text[i]), low = base::hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return base::errorf("invalid byte: {}", base::quoted(text.substr(i, 2)));
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

std::string portOf(const std::string& address) {
    auto split = transport::SplitHostPort(address);
    return split ? split->port : std::string();
}

std::string timeoutHelp(const std::string& serverName, const std::string& port) {
    return fmt::format(
        "TLS handshake timed out after 10 seconds.\n\n"
        "This means the server received the TCP connection but didn't respond to TLS handshake.\n\n"
        "Most likely causes:\n"
        "1. Server Name '{0}' doesn't match serverNames in server.yaml\n"
        "   → On Ubuntu server, check: cat server.yaml | grep serverNames\n"
        "   → Use EXACT same Server Name from the list\n\n"
        "2. Wrong port - You're using port {1}, standard Reality uses 443\n"
        "   → Verify server listens on this port: sudo ss -tlnp | grep {1}\n"
        "   → Standard port is 443 for HTTPS/Reality\n\n"
        "3. Wrong keys - Public Key or Short ID mismatch\n"
        "   → Verify keys match server output from './quillon-server -generate-keys'\n"
        "   → Check for typos or extra spaces\n\n"
        "4. Server not running Reality protocol\n"
        "   → Check server logs: sudo journalctl -u quillon -f\n"
        "   → Verify server.yaml is correct\n\n"
        "5. Firewall blocking TLS traffic\n"
        "   → Check firewall: sudo ufw status\n"
        "   → Allow port: sudo ufw allow {1}/tcp",
        serverName, port);
}

std::string eofHelp(const std::string& serverName, const std::string& port) {
    return fmt::format(
        "TLS handshake failed: connection closed unexpectedly (EOF).\n\n"
        "This usually means the server rejected the connection.\n\n"
        "Most common causes:\n"
        "1. Server Name mismatch - '{0}' doesn't match serverNames in server.yaml\n"
        "   → Check server.yaml on Ubuntu server for serverNames\n"
        "   → Use exact same Server Name from serverNames list\n\n"
        "2. Wrong keys - Public Key or Short ID don't match server\n"
        "   → Verify Public Key matches server's Public Key\n"
        "   → Verify Short ID (hex) matches server's Short ID\n"
        "   → Re-run './quillon-server -generate-keys' if needed\n\n"
        "3. Port issue - Server expects port 443, you're using {1}\n"
        "   → Standard Reality protocol uses port 443\n"
        "   → Verify server is configured for this port\n\n"
        "4. Server not recognizing Reality client\n"
        "   → Check server logs: sudo journalctl -u quillon -f\n"
        "   → Verify server is running Reality protocol (not plain TLS)",
        serverName, port);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The message is built before the cause is moved, since it quotes the cause's text; the cause
// itself stays attached to the new error.
base::Error tcpFailure(base::Error cause) {
    auto text = fmt::format("TCP connection failed: {} (server may be down or unreachable)", cause.text());
    return base::Error::wrapText(std::move(text), std::move(cause));
}

// Runs `task` on a strand of `executor`: the dialers reach their timers from the stop's thread
// through it. A caller that stops waiting leaves the task to finish (its own deadline bounds it).
template <typename T>
std::future<T> runInBackground(asio::thread_pool& executor, asio::awaitable<T> task) {
    return base::spawnWithFuture(asio::make_strand(executor), std::move(task));
}

enum class Wait { ready, timeout, cancelled };

// Waits for `task` until `deadline`, and gives up early once `cancel` is requested.
template <typename T>
Wait waitFor(std::future<T>& task, Clock::time_point deadline, const std::stop_token& cancel) {
    // A future can't be woken by a stop token, so the wait is cut into slices of at most 50 ms
    // with a look at the token before each. With 120 ms left the slices are 50, 50 and 20 ms.
    constexpr auto kCancelCheck = std::chrono::milliseconds(50);
    for (;;) {
        if (cancel.stop_requested()) return Wait::cancelled;
        const auto until = std::min(deadline, Clock::now() + kCancelCheck);
        // Readiness is tested before the deadline, so a result that arrives in the last slice
        // still counts as ready.
        if (task.wait_until(until) == std::future_status::ready) return Wait::ready;
        if (Clock::now() >= deadline) return Wait::timeout;
    }
}

base::Error cancelled() { return base::errorf("operation was canceled"); }

// Call it once per future and after waitFor has said ready: get() would otherwise block without a
// limit, and it empties the future. An exception thrown in the task comes out of get() here and
// becomes an ordinary error, so T must be constructible from base::Error.
template <typename T>
T outcomeOf(std::future<T>& task) {
    try {
        return task.get();
    } catch (const std::exception& e) {
        return base::errorf("handshake panicked: {}", e.what());
    }
}

// The address that accepted, as a literal "host:port": the handshake then goes to the same
// address, with no lookup of its own to wait for.
asio::awaitable<base::Result<std::string>> tcpProbe(std::string address, transport::DialContext context) {
    auto socket = co_await transport::connectTcp(context.stop, "tcp", address, kTcpLimit);
    if (!socket) co_return socket.error();
    boost::system::error_code unknown;
    const auto peer = socket->remote_endpoint(unknown);
    // When the peer's address can't be read, for instance because the connection is already gone,
    // the address as given is handed on and the handshake dials that.
    if (unknown) co_return address;
    co_return transport::JoinHostPort(peer.address().to_string(), peer.port());
}

// The parameters are taken by value because the coroutine runs on the pool and can outlive a
// caller that stopped waiting; the copies live in its own frame.
asio::awaitable<base::Status> handshakeProbe(reality::Config config, std::string address, transport::DialContext context) {
    base::guif("[GUI] Attempting TLS handshake with Server Name: {}, Fingerprint: {}", config.ServerName,
               config.Fingerprint);
    auto dialer = std::make_unique<reality::Client>(std::move(config));
    const auto start = Clock::now();
    std::string network = "tcp";
    auto conn = co_await dialer->Dial(context, network, address);
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!conn) {
        base::guif("[GUI] TLS handshake failed after {:.3f}s: {}", elapsed, conn.error());
        co_return conn.error();
    }
    (void)(*conn)->Close();
    base::guif("[GUI] TLS handshake successful after {:.3f}s", elapsed);
    co_return base::Status{};
}

}  // namespace

// Runs in a fixed order: parse the keys, repair the address, dial TCP, then dial again for the
// handshake at the address that accepted. The first failing step ends the test, so malformed keys
// are reported without touching the network. The calling thread blocks in waitFor; were it one of
// the executor's own, it would be missing for the dials it waits on.
base::Status testConnection(const nlohmann::json& params, std::shared_ptr<reality::PinStore> pins,
                            asio::thread_pool& executor, std::stop_token stop) {
    const auto deadline = Clock::now() + kWholeTest;
    auto key = crypto::PublicKeyFromBase64(textParam(params, "public_key"));
    if (!key) return base::wrapf(key.error(), "invalid public key");
    auto shortID = decodeHex(textParam(params, "short_id"));
    if (!shortID) return base::wrapf(shortID.error(), "invalid short ID");
    std::optional<reality::Pin> pinnedKey;
    // Empty text means that no pin was given and leaves pinnedKey unset; text that is present but
    // doesn't parse ends the test instead of being ignored.
    if (const auto pinText = textParam(params, "pinned_public_key"); !pinText.empty()) {
        auto pin = config::ParseKeyPin(pinText);
        if (!pin) return base::wrapf(pin.error(), "invalid pinned public key");
        pinnedKey = *pin;
    }
    std::string address = textParam(params, "address");
    // Repaired before its first use, so that the log lines, the dial, PinAddress and the port in
    // the help texts all go by the same address.
    if (const auto repaired = repairDoublePort(address); repaired != address) {
        base::guif("[GUI] Fixed double port address: {} -> {}", address, repaired);
        address = repaired;
    }

    // The dials watch their own source, so that giving up here also ends them.
    std::stop_source cancel;
    // If stop has already been requested, constructing the callback runs it at once, so an early
    // cancel isn't lost. It is declared after cancel and so destroyed first, which means it can't
    // reach a source that is gone.
    std::stop_callback forward(stop, [&cancel] { cancel.request_stop(); });
    transport::DialContext context{cancel.get_token(), deadline};
    base::guif("[GUI] Testing TCP connection to server: {}", address);
    // The dial ends by its own limit, lookup included; the wait's bound is only a backstop.
    auto tcp = runInBackground(executor, tcpProbe(address, context));
    if (const auto waited = waitFor(tcp, Clock::now() + kTcpLimit + kHandshakeGrace, stop); waited != Wait::ready) {
        // Asks the dial to end, as nothing here waits for its task any longer. The task holds its
        // own copies of the address and the context, so it doesn't depend on this function's
        // locals.
        cancel.request_stop();
        if (waited == Wait::cancelled) return cancelled();
        return tcpFailure(base::errorf("dial tcp {}: i/o timeout", address));
    }
    auto reached = outcomeOf(tcp);
    if (!reached) return tcpFailure(reached.error());

    base::guif("[GUI] TCP connection successful, testing TLS handshake...");
    reality::Config config;
    config.PublicKey.assign(key->begin(), key->end());
    config.ShortID = std::move(*shortID);
    config.ServerName = textParam(params, "server_name");
    if (!config.ServerName.empty()) config.ClientSNINames = {config.ServerName};
    config.Fingerprint = textParam(params, "fingerprint");
    config.PinnedKey = pinnedKey;
    config.Pins = std::move(pins);
    config.PinAddress = address;  // the dial goes to a looked-up address; keys stay under the named one
    // Copied now because config is moved into the handshake task below, while the help texts still
    // need the name afterwards.
    const std::string serverName = config.ServerName;
    const std::string port = portOf(address);

    // The handshake ends by its own deadline, a little after the wait below gives up (so that the
    // wait, not the dialer's own time-out, decides the outcome). Waiting for that end keeps the
    // handshake's own log line before Connect's next ones and never holds Connect long past it.
    context.deadline = std::min(deadline, Clock::now() + kHandshakeLimit + kHandshakeGrace);
    auto handshake = runInBackground(executor, handshakeProbe(std::move(config), *reached, context));
    if (const auto waited = waitFor(handshake, Clock::now() + kHandshakeLimit, stop); waited != Wait::ready) {
        cancel.request_stop();
        if (waited == Wait::cancelled) return cancelled();
        (void)handshake.wait_until(*context.deadline + kHandshakeGrace);
        return base::Error(timeoutHelp(serverName, port));
    }
    auto outcome = outcomeOf(handshake);
    if (outcome) {
        base::guif("[GUI] Connection test successful - server is reachable and configured correctly");
        return {};
    }
    const std::string text = outcome.error().text();
    // Returned unchanged and tested first, so that a word in its text, such as "certificate",
    // can't turn it into the general advice below.
    if (reality::isIdentityRefusal(text)) return outcome.error();
    // The remaining cases go by substrings of the error text, and the first match wins: a text
    // with both "EOF" and "timeout" gets the EOF help. Rewording an error in the handshake code
    // can therefore change which advice appears.
    if (contains(text, "EOF")) return base::Error(eofHelp(serverName, port));
    if (contains(text, "timeout") || contains(text, "deadline"))
        return base::errorf(
            "TLS handshake timed out. Possible causes:\n- Server not responding\n- Firewall blocking connection\n"
            "- Incorrect Server Name\n- Wrong keys (Public Key or Short ID)");
    if (contains(text, "certificate") || contains(text, "verification"))
        return base::errorf(
            "TLS certificate verification failed. Check:\n- Server Name matches server configuration\n"
            "- Public Key is correct\n- Short ID is correct");
    return base::Error::wrapText(fmt::format("TLS handshake failed: {}\n\nCheck:\n- Server is running Reality protocol\n"
                                             "- Correct Public Key\n- Correct Short ID\n- Correct Server Name\n"
                                             "- Correct port (usually 443)",
                                             text),
                                 outcome.error());
}

}  // namespace fernway::app
