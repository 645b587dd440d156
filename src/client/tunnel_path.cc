// The tunnel path of one local connection: dial the server, introduce the destination with
// the VLESS request header, read the response header, answer the local application, relay.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "client/client.h"
#include "client/socks5.h"

namespace fernway::client {
namespace {

constexpr auto kHeaderDeadline = std::chrono::seconds(5);

reality::Deadline inHeaderTime() { return std::chrono::steady_clock::now() + kHeaderDeadline; }

// Up to 16 characters of a key or identifier, with "..." when there was more.
std::string shortened(const std::string& text) {
    return text.size() <= 16 ? text : text.substr(0, 16) + "...";
}

// The request header through the same five-attempt rules as the blocking encoder.
asio::awaitable<base::Status> writeRequestHeader(reality::Conn& conn, const vless::RequestHeader& header) {
    auto bytes = vless::BuildRequestHeader(header);
    if (!bytes) co_return bytes.error();
    base::logf("[Vless] Encoding header: {} bytes total", bytes->size());
    vless::HeaderWriteLoop loop(*bytes);
    for (;;) {
        auto written = co_await conn.Write(loop.next());
        auto step = written ? loop.onWrite(*written, nullptr) : loop.onWrite(0, &written.error());
        if (!step) co_return step.error();
        if (*step == vless::HeaderWriteLoop::Step::done) break;
        if (*step == vless::HeaderWriteLoop::Step::pauseThenWriteAgain) {
            asio::steady_timer pause(co_await asio::this_coro::executor, vless::HeaderWriteLoop::kRetryPause);
            co_await pause.async_wait(asio::use_awaitable);
        }
    }
    base::logf("[Vless] ✅ All {} bytes written successfully", bytes->size());
    co_return base::Status{};
}

}  // namespace

asio::awaitable<void> Client::tunnel(std::shared_ptr<reality::Conn> local, const std::string& host, std::uint16_t port) {
    const std::string dest = fmt::format("{}:{}", host, port);
    auto fail = [&](std::shared_ptr<reality::Conn> server) -> asio::awaitable<void> {
        if (server) (void)server->Close();
        const auto failure = socks5::Reply(socks5::kGeneralFailure);
        (void)co_await local->Write(failure);
    };

    auto server = co_await connectToServer();
    if (!server) {
        base::logf("[VPN] ❌ Failed to connect to server: {}", server.error());
        logEntry("error", fmt::format("Ошибка подключения к серверу: {}", server.error()), dest);
        co_await fail(nullptr);
        co_return;
    }
    std::shared_ptr<reality::Conn> conn = *server;
    logEntry("info", "Успешно подключено к VPN серверу", dest);
    if (cancel.stop_requested()) {
        base::logf("[VPN] ❌ Context cancelled after connecting but before sending Vless header");
        co_await fail(conn);
        co_return;
    }

    const auto localAddr = conn->LocalAddr();
    const auto remoteAddr = conn->RemoteAddr();
    base::logf("[VPN] Connection established, checking connection state...");
    base::logf("[VPN] Connection type: {}, local: {}:{}, remote: {}:{}", typeid(*conn).name(),
               localAddr.address().to_string(), localAddr.port(), remoteAddr.address().to_string(), remoteAddr.port());
    logEntry("info", "Соединение установлено, подготовка Vless заголовка...", dest);
    base::logf("[VPN] About to send Vless header to {}...", dest);
    logEntry("info", fmt::format("Отправка Vless заголовка для: {}", dest), dest);

    if (auto sent = co_await sendVlessRequest(*conn, host, port); !sent) {
        base::logf("[VPN] ❌ Failed to send Vless request: {}", sent.error());
        logEntry("error", fmt::format("Failed to send Vless request: {}", sent.error()), dest);
        co_await fail(conn);
        co_return;
    }
    base::logf("[VPN] ✅ Vless request sent successfully, now reading response...");
    logEntry("request", "Vless request sent successfully", dest);

    if (auto received = co_await readVlessResponse(*conn); !received) {
        base::logf("[VPN] ❌ Failed to read Vless response: {}", received.error());
        logEntry("error", fmt::format("Failed to read Vless response: {}", received.error()), dest);
        co_await fail(conn);
        co_return;
    }
    base::logf("[VPN] ✅ Vless response received");
    logEntry("request", "Vless response received", dest);

    const auto success = socks5::Reply(socks5::kSucceeded);
    if (auto replied = co_await local->Write(success); !replied) {
        base::logf("[VPN] ❌ Failed to send SOCKS5 reply: {}", replied.error());
        (void)conn->Close();
        co_return;
    }
    base::logf("[VPN] 🔄 Starting relay connection to {}", dest);
    logEntry("request", fmt::format("Starting relay connection to {}", dest), dest);
    co_await relay(local, conn, dest, /*throughTunnel=*/true);
    base::logf("[VPN] ⬇️  Relay connection to {} closed", dest);
    logEntry("request", fmt::format("Relay connection to {} closed", dest), dest);
}

asio::awaitable<base::Result<std::shared_ptr<reality::Conn>>> Client::connectToServer() {
    std::optional<vless::MultihopInfo> next;
    {
        std::lock_guard lock(settingsMutex);
        next = multihopInfo;
    }
    if (next) {
        base::logf("[VPN] 🔗 Multihop mode: Connecting to Entry Node: {}", config.Server);
        base::logf("[VPN] 🔗 Entry Node will forward traffic to Exit Node: {}:{}", next->NextHopAddress,
                   next->NextHopPort);
        logEntry("info", fmt::format("🔗 Мультихоп: Подключение к Entry Node: {}", config.Server));
        logEntry("info", fmt::format("🔗 Exit Node: {}:{}", next->NextHopAddress, next->NextHopPort));
    } else {
        base::logf("[VPN] ℹ️  Direct mode: Connecting to server: {} (bypassing routing rules)", config.Server);
        logEntry("info", fmt::format("Инициализация подключения к серверу: {}", config.Server));
    }
    logEntry("info", "Установка TCP соединения...");

    // Named, not temporaries: g++ 12 destroys some temporaries of a co_await expression twice.
    reality::DialContext context{cancel.get_token(), std::nullopt};
    std::string network = "tcp";
    auto conn = co_await reality.Dial(context, network, config.Server);
    if (!conn) {
        base::logf("[VPN] ❌ Failed to connect to server: {}", conn.error());
        base::logf("[VPN] ⚠️  Server address: {}, error details: {}", config.Server, conn.error());
        logEntry("error", fmt::format("Ошибка TCP подключения: {}", conn.error()));
        co_return base::wrapf(conn.error(), "failed to connect to VPN server {}", config.Server);
    }
    logEntry("info", "TCP соединение установлено, выполнение TLS handshake...");
    base::logf("[VPN] ✅ Successfully connected to server, TLS handshake completed");
    logEntry("info", "TLS handshake успешно завершен");

    const std::string profile = GetMimicryProfile();
    if (!profile.empty() && profile != "default") {
        // Vision framing is not part of this build: sending unframed bytes to a server that
        // expects frames would fail later and less clearly.
        (void)(*conn)->Close();
        co_return base::errorf("mimicry profile {} is not available in this build", profile);
    }
    co_return conn;
}

asio::awaitable<base::Status> Client::sendVlessRequest(reality::Conn& conn, const std::string& host,
                                                       std::uint16_t port) {
    vless::RequestHeader header;
    header.UserID = userID;
    header.Port = port;
    header.Flow = config.Flow;
    vless::SetDestination(header, host);

    std::optional<vless::MultihopInfo> next;
    {
        std::lock_guard lock(settingsMutex);
        next = multihopInfo;
    }
    if (next) {
        base::logf("[VPN] 🔗 Multihop detected: encoding next hop info");
        base::logf("[VPN] 🔗   NextHop: {}:{}", next->NextHopAddress, next->NextHopPort);
        base::logf("[VPN] 🔗   PublicKey: {}", shortened(next->PublicKey));
        base::logf("[VPN] 🔗   ShortID: {}", next->ShortID);
        base::logf("[VPN] 🔗   ServerName: {}", next->ServerName);
        base::logf("[VPN] 🔗   UserID: {}", shortened(next->UserID));
        if (auto addon = vless::EncodeMultihopAddon(*next)) {
            header.Addons = std::move(*addon);
            base::logf("[VPN] ✅ Multihop addon encoded ({} bytes)", header.Addons.size());
        } else {
            base::logf("[VPN] ⚠️  Failed to encode multihop addon: {}", addon.error());
        }
    } else {
        base::logf("[VPN] ℹ️  No multihop info - using direct connection");
    }
    base::logf("[VPN] Preparing to send request to {}:{} (user: {})", host, port, userID.String().substr(0, 8));

    if (config.ZAduza) co_return base::errorf("Z-Aduza is not available in this build");

    base::logf("[VPN] Connection type: {}", typeid(conn).name());
    if (auto status = conn.SetWriteDeadline(inHeaderTime()); !status)
        base::logf("[VPN] ⚠️  Failed to set write deadline: {}", status.error());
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

asio::awaitable<base::Status> Client::readVlessResponse(reality::Conn& conn) {
    (void)conn.SetReadDeadline(inHeaderTime());
    vless::ResponseHeaderParser parser;
    std::array<std::uint8_t, 255> buffer;
    base::Status status;
    while (!parser.done()) {
        // Exactly what the header still needs: the payload behind it stays in the connection.
        auto read = co_await conn.Read(std::span(buffer.data(), parser.wanted()));
        if (!read) {
            status = parser.failure(read.error());
            break;
        }
        parser.feed(std::span(buffer.data(), *read));
    }
    (void)conn.SetReadDeadline(std::nullopt);
    co_return status;
}

}  // namespace fernway::client
