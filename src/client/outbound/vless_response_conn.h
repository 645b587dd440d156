// The tunnel connection once the VLESS request header is written. A standard VLESS server sends
// its response header only together with the destination's first bytes, so nobody may wait for
// it before the local application speaks: the first read (or wait for readability) takes the
// header off the front of the downward stream, reports it once, and only payload passes on.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "transport/wrapped_conn.h"

namespace fernway::client {

class VlessResponseConn final : public transport::WrappedConn {
public:
    // Told once: the header was whole, or the stream failed or ended before it was.
    using HeaderReport = std::function<void(const base::Status& header)>;
    // Told once, when the header was whole: its addons.
    using AddonsReport = std::function<void(std::span<const std::uint8_t> addons)>;

    VlessResponseConn(std::shared_ptr<transport::Conn> wrapped, HeaderReport onHeader, AddonsReport onAddons = {})
        : WrappedConn(std::move(wrapped)), report(std::move(onHeader)), reportAddons(std::move(onAddons)) {}

    // A stream without a whole header fails every read with the header's error.
    boost::asio::awaitable<base::Result<size_t>> Read(std::span<uint8_t> buffer) override;
    boost::asio::awaitable<base::Status> WaitReadable() override;
    // Writes pass through unchanged, so padding may travel below.
    boost::asio::awaitable<base::Result<size_t>> WritePadded(std::span<const uint8_t> data, size_t padding) override {
        return conn->WritePadded(data, padding);
    }

private:
    // The header's outcome, read on the first call that needs it.
    boost::asio::awaitable<base::Status> header();

    HeaderReport report;
    AddonsReport reportAddons;
    std::optional<base::Status> headerOutcome;  // only the downward copy reads, so no lock
};

}  // namespace fernway::client
