/*
 * Takes a tunnel client through a state machine guarded by mu. Connect claims the idle state, does
 * the slow work in establish without the lock, then locks again to publish the client, or discards
 * it after a cancel. Disconnect either takes the published client and stops it, or requests a stop
 * on the running attempt and waits for idle. Participants are prepared, configured and started in
 * the order added and told of the end in reverse. settle comes last on both ending paths, since
 * idle is what admits the next Connect.
 */
#include "app/connection/connection_controller.h"

#include <array>
#include <future>
#include <ranges>

#include "app/connection/connect_request.h"
#include "app/connection/connection_params.h"
#include "app/connection/server_probe.h"
#include "base/log.h"
#include "client/client.h"
#include "client/standard_services.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Bounds the wait for a client's Stop. A Disconnect that finds another one at work waits for this
// plus kCancelWait, 5 s + 1 s = 6 s.
constexpr auto kStopWait = 5s;
// How long Disconnect waits for a cancelled attempt to take down what it had opened.
constexpr auto kCancelWait = 1s;

using Rows = RowsOf<ConnectionController>;

constexpr std::array kOperations = {
    Rows::bind<[](ConnectionController& c, JsonObject params) { return c.Connect(params.value); }>("Connect"),
    Rows::bind<&ConnectionController::Disconnect>("Disconnect"),
    Rows::bind<&ConnectionController::GetStatus>("GetStatus"),
    Rows::bind<&ConnectionController::GetStats>("GetStats"),
    Rows::bind<&ConnectionController::UpdateStats>("UpdateStats"),
    Rows::bind<&ConnectionController::GetConnectionLogs>("GetConnectionLogs"),
};

}  // namespace

std::string_view stateText(ConnectionState state) {
    switch (state) {
        case ConnectionState::idle: return "idle";
        case ConnectionState::connecting: return "connecting";
        case ConnectionState::connected: return "connected";
        case ConnectionState::disconnecting: return "disconnecting";
    }
    // Reached only by a value outside the enumerators.
    return "idle";
}

std::span<const Operation<ConnectionController>> ConnectionController::operations() { return kOperations; }

ConnectionController::ConnectionController(Settings s, boost::asio::thread_pool& pool, ConnectionLog& connectionLog)
    : settings(std::move(s)), executor(pool), log(connectionLog) {}

ConnectionController::~ConnectionController() {
    std::shared_ptr<client::Client> running;
    {
        // stopClient locks mu itself when a stop overruns, and std::mutex is not recursive, so the
        // client is moved out here and stopped after the lock is released.
        std::lock_guard lock(mu);
        attempt.request_stop();
        running = std::move(client);
    }
    if (running) stopClient(std::move(running));
    stoppingClients.clear();  // joined: a stop still running ends within its own bound
}

// Only the pointer is kept, so a participant must outlive the connections it takes part in. The
// list is read without mu.
void ConnectionController::addParticipant(SessionParticipant& participant) { participants.push_back(&participant); }

std::shared_ptr<client::Client> ConnectionController::session() const {
    std::lock_guard lock(mu);
    return current == ConnectionState::connected ? client : nullptr;
}

bool ConnectionController::connected() const { return state() == ConnectionState::connected; }

ConnectionState ConnectionController::state() const {
    std::lock_guard lock(mu);
    return current;
}

base::Status ConnectionController::Connect(json params) {
    std::stop_token cancel;
    {
        std::lock_guard lock(mu);
        if (current == ConnectionState::connected) return base::errorf("already connected");
        if (current != ConnectionState::idle)
            return base::errorf("a connection is being {}", current == ConnectionState::connecting ? "made" : "ended");
        current = ConnectionState::connecting;
        // A stop source cannot be reset once stopped, so each attempt gets a new one. Its token is
        // taken under the same lock, so a Disconnect reaches this attempt and not an earlier one.
        attempt = std::stop_source();
        cancel = attempt.get_token();
        lastError.clear();
    }
    // establish may write a repaired address into params by key, which throws on a JSON array,
    // string or number.
    if (!params.is_object()) params = json::object();
    auto made = establish(params, cancel);
    if (made) {
        stats.resetConnected(std::chrono::system_clock::now());
        base::logf("[Connect] ✅ Connection status set to connected=true");
        // The state is still not connected here, so session() returns null inside started(); a
        // participant has to use the client it is given.
        for (auto* participant : participants) participant->started(**made);
    }
    {
        std::lock_guard lock(mu);
        // Disconnect requests its stop under mu, so this test and the publishing are one step. A
        // cancel comes either before it, and the client is not published, or after it, and
        // Disconnect finds a connected session to end.
        if (made && !cancel.stop_requested()) {
            client = *made;
            current = ConnectionState::connected;
            changed.notify_all();
        }
    }
    // Agrees with the test made under the lock: once the state is connected, Disconnect no longer
    // requests a stop on this attempt.
    if (made && !cancel.stop_requested()) {
        base::guif("[GUI] ✅ Successfully connected to server: {}", textParam(params, "address"));
        base::logf("[Connect] ✅ Connection established successfully - isConnected={}, client={}", true,
                   static_cast<const void*>(made->get()));
        return {};
    }
    // A cancel outranks whatever error establish returned; made.error() is read only when there is
    // no client.
    base::Error failure = cancel.stop_requested() ? base::Error(std::string(kConnectCancelled)) : made.error();
    if (made) {
        base::logf("[Connect] Connection attempt cancelled: closing what it opened");
        for (auto* participant : participants | std::views::reverse) participant->stopping(**made);
        stopClient(std::move(*made));
        stats.resetDisconnected();
    }
    // Settling last means that a Disconnect waiting for idle wakes after the teardown above. A
    // cancelled attempt leaves the cancel text as the last error.
    settle(failure.text());
    return failure;
}

// Cancellation is tested after the probe and after each prepare. One that comes later, while the
// client is created and started, is left to Connect, which stops the finished client.
base::Result<std::shared_ptr<client::Client>> ConnectionController::establish(json& params, std::stop_token cancel) {
    auto request = readConnectRequest(params);
    if (!request) return request.error();
    std::string address = request->server.Address;
    if (request->multihop) {
        base::logf("[Connect] 🔗 Multihop mode: Connecting to Entry Node: {}", address);
        base::logf("[Connect] 🔗 Entry Node will forward to Exit Node: {}:{}", request->multihop->NextHopAddress,
                   request->multihop->NextHopPort);
    } else {
        base::logf("[Connect] ℹ️  Direct mode: Connecting to server: {}", address);
    }
    if (const auto repaired = repairDoublePort(address); repaired != address) {
        base::logf("[Connect] Fixed double port address: {} -> {}", address, repaired);
        address = repaired;
        // Both copies are read later: params feeds the probe, the plan and Connect's success
        // message, the server record feeds clientConfigFor.
        params["address"] = address;
        request->server.Address = address;
    }

    base::logf("[Connect] Testing connection to server: {}", address);
    auto tested = testConnection(params, settings.pins, executor, cancel);
    // Comes before the look at the probe's result: a failure caused by the cancel would otherwise
    // be logged as a warning and the attempt would go on.
    if (cancel.stop_requested()) return base::Error(std::string(kConnectCancelled));
    if (!tested) {
        // Every dial would meet the same key, so connecting would only hide the reason.
        if (reality::isIdentityRefusal(tested.error().text())) return tested.error();
        base::logf("[Connect] ⚠️  Connection test failed, but continuing anyway: {}", tested.error());
        base::logf("[Connect] ⚠️  Real connection may still work - test connection may have different conditions");
    } else {
        base::logf("[Connect] ✅ Connection test passed");
    }

    ConnectPlan plan{params, address, clientConfigFor(request->server, request->userID, settings.localSocks5)};
    for (auto* participant : participants) {
        if (auto prepared = participant->prepare(plan, cancel); !prepared) return prepared.error();
        if (cancel.stop_requested()) return base::Error(std::string(kConnectCancelled));
    }

    auto created = client::Client::New(std::move(plan.config), client::standardServices(settings.proxySettings),
                                       settings.pins, settings.settingsDir);
    if (!created) return base::wrapf(created.error(), "failed to create client");
    std::shared_ptr<client::Client> made = std::move(*created);
    // All settings are applied before Start, so the listener does not open on a half-configured
    // client.
    for (auto* participant : participants) participant->configure(*made);
    if (request->multihop) {
        made->SetMultihopInfo(request->multihop);
        base::logf("[Connect] ✅ Multihop info set in client");
    }
    // The callback holds a bare `this`. The destructor therefore stops the client and joins
    // overrunning stops before the members go.
    made->SetLogCallback([this](std::string_view type, std::string_view message, std::string_view dest,
                                std::int64_t up, std::int64_t down) { log.add(type, message, dest, up, down); });
    base::logf("[Connect] Starting SOCKS5 listener on {}...", settings.localSocks5);
    if (auto started = made->Start(); !started) return base::wrapf(started.error(), "failed to start SOCKS5 listener");
    base::logf("[Connect] ✅ SOCKS5 listener started successfully");
    return made;
}

base::Status ConnectionController::Disconnect() {
    std::shared_ptr<client::Client> stopping;
    {
        std::unique_lock lock(mu);
        switch (current) {
            case ConnectionState::idle: return base::errorf("not connected");
            case ConnectionState::connecting:
                base::logf("[Connect] Disconnect requested while connecting: cancelling the attempt");
                current = ConnectionState::disconnecting;
                // request_stop runs registered stop callbacks on this thread while mu is held, so
                // such a callback must not lock mu.
                attempt.request_stop();
                // The wait releases mu, which lets Connect reach settle. The call succeeds even
                // when the second runs out; the state then stays disconnecting until Connect
                // settles.
                changed.wait_for(lock, kCancelWait, [this] { return current == ConnectionState::idle; });
                return {};
            case ConnectionState::disconnecting:
                // Another Disconnect is at work; this one finds nothing left to end, as it would after it.
                changed.wait_for(lock, kStopWait + kCancelWait, [this] { return current == ConnectionState::idle; });
                return base::errorf("not connected");
            case ConnectionState::connected: break;
        }
        current = ConnectionState::disconnecting;
        stopping = std::move(client);
    }
    // Participants hear of the end while the client has not yet been stopped.
    for (auto* participant : participants | std::views::reverse) participant->stopping(*stopping);
    stopClient(std::move(stopping));
    stats.resetDisconnected();
    settle("");
    return {};
}

void ConnectionController::stopClient(std::shared_ptr<client::Client> stopping) {
    // The stop runs on its own thread so a stuck client cannot hold the caller past the limit, nor
    // one of the executor's threads for good; the thread owns the client until the stop is done.
    std::promise<base::Status> result;
    auto done = result.get_future();
    // The lambda has its own client reference and the promise, so an overrunning stop can still
    // deliver its result after this function has returned.
    std::jthread stopTask([stopping, result = std::move(result)]() mutable { result.set_value(stopping->Stop()); });
    if (done.wait_for(kStopWait) == std::future_status::timeout) {
        base::guif("Warning: client stop timeout, forcing disconnect");
        stopping->CloseListener();
        std::lock_guard lock(mu);
        // A jthread joins when destroyed, so a local one would hold the caller until the stuck
        // stop ended. The list keeps it until the destructor.
        stoppingClients.push_back(std::move(stopTask));
    } else if (auto stopped = done.get(); !stopped) {
        base::guif("Warning: error stopping client: {}", stopped.error());
    }
}

void ConnectionController::settle(std::string failure) {
    std::lock_guard lock(mu);
    current = ConnectionState::idle;
    client.reset();
    lastError = std::move(failure);
    changed.notify_all();
}

json ConnectionController::GetStatus() {
    std::shared_ptr<client::Client> running;
    ConnectionState now;
    std::string failure;
    {
        // Copies what the answer needs, so the client is asked for its counters without mu; the
        // shared pointer keeps it alive if a Disconnect takes it meanwhile.
        std::lock_guard lock(mu);
        running = client;
        now = current;
        failure = lastError;
    }
    const bool isConnected = now == ConnectionState::connected && running;
    std::optional<VPNStats::Counters> counters;
    if (isConnected) counters = running->GetStats();
    auto status = stats.status(isConnected, counters, std::chrono::system_clock::now());
    // The main screen says when all of the machine's traffic goes through the tunnel.
    if (isConnected && running->IsFullTunnel()) status["full_tunnel"] = true;
    status["state"] = stateText(now);
    // The key is absent after a plain Disconnect and during a new attempt, since Connect clears
    // the error.
    if (!failure.empty()) status["last_error"] = failure;
    return status;
}

}  // namespace fernway::app
