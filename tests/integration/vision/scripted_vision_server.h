// A tunnel server that speaks vision frames as a test scripts them, well or badly: each
// connection's VLESS request names a destination port, and the port picks what the server
// answers. Port kEchoPort gets a well-behaved framed echo, so that a test can watch a good
// connection live through bad ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "vision/frame.h"

namespace fernway::vision::test {

class ScriptedVisionServer {
public:
    using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
    // Sends the answer of one case; the server then ends its stream.
    using Answer = std::function<void(Stream&)>;

    static constexpr std::uint16_t kEchoPort = 7;

    // A certificate for www.example.com is made in `dir`.
    ScriptedVisionServer(const std::filesystem::path& dir, std::map<std::uint16_t, Answer> answers);
    ~ScriptedVisionServer();
    ScriptedVisionServer(const ScriptedVisionServer&) = delete;
    ScriptedVisionServer& operator=(const ScriptedVisionServer&) = delete;

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

private:
    void serve();
    void session(boost::asio::ip::tcp::socket socket);

    std::map<std::uint16_t, Answer> answers;
    std::atomic<bool> stopping{false};
    boost::asio::io_context io;
    boost::asio::ssl::context tls{boost::asio::ssl::context::tls_server};
    boost::asio::ip::tcp::acceptor acceptor;
    std::mutex sessionsMutex;  // guards sessions: the accepting thread adds, the destructor joins
    std::vector<std::thread> sessions;
    std::thread accepting;
};

// Frames as the server writes them: chunk numbers from 0.
class FrameWriter {
public:
    explicit FrameWriter(ScriptedVisionServer::Stream& tls) : stream(tls) {}
    void write(std::span<const std::uint8_t> data, std::size_t padding = 0);
    // A frame with any header at all, then `body` as it is.
    void writeRaw(const FrameHeader& header, std::span<const std::uint8_t> body);

private:
    ScriptedVisionServer::Stream& stream;
    std::uint32_t chunk = 0;
};

}  // namespace fernway::vision::test
