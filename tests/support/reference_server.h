// The reference tunnel server on the IPv6 loopback, at the port it picks and reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "transport/host_port.h"

namespace fernway::test {

// The port of the server's "[Server] tunnel port HOST:PORT, ..." line, once it has logged it.
inline base::Result<std::uint16_t> waitForTunnelPort(ChildProcess& server, std::chrono::milliseconds timeout) {
    constexpr std::string_view kLine = "[Server] tunnel port ";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string output = server.output();
        if (const auto at = output.find(kLine); at != std::string::npos) {
            const auto start = at + kLine.size();
            auto split =
                transport::SplitHostPort(std::string_view(output).substr(start, output.find(',', start) - start));
            if (!split) return split.error();
            return transport::ParsePort(split->port);
        }
        if (!server.running()) return base::errorf("the server exited early: {}", output);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return base::errorf("the server did not say where it listens in time: {}", server.output());
}

struct ListeningServer {
    ChildProcess process;
    std::uint16_t port = 0;
};

// `program` (the reference server) for `user` on "[::1]:0", logging to `log`.
inline base::Result<ListeningServer> startServerOnIPv6Loopback(const std::string& program, const std::string& user,
                                                               const std::filesystem::path& log) {
    auto child = ChildProcess::start({program, "--listen", "[::1]:0", "--latency-port", "0", "--user", user}, log);
    if (!child) return child.error();
    auto port = waitForTunnelPort(*child, std::chrono::seconds(15));
    if (!port) return port.error();
    return ListeningServer{std::move(*child), *port};
}

}  // namespace fernway::test
