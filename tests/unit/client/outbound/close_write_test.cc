// Every layer's wrapper passes a half-close on: an application that sends its request and
// half-closes must see the server's answer, not wait for the relay's idle limit. What the
// connection below says to the half-close comes back up unchanged.
#include <gtest/gtest.h>

#include "client/compression/compression.h"
#include "client/outbound/payload_layer.h"
#include "client/outbound/vision_layer.h"
#include "client/outbound/vless_response_conn.h"
#include "run_coroutine.h"
#include "support/faulty_conn.h"

namespace fernway::client {
namespace {

using test::FaultyConn;
using test::runToEnd;

const OutboundRequest kRequest{"example.com", 443, "example.com:443"};

// Compression is on from the start because the tests need the payload layer to put a wrapper of
// its own over the connection. Each call makes a new object, so no case sees another's state.
std::shared_ptr<Compression> enabledCompression() {
    auto compression = std::make_shared<Compression>();
    compression->Enable();
    return compression;
}

struct Wrapping {
    const char* name;
    std::function<std::shared_ptr<transport::Conn>(std::shared_ptr<transport::Conn>)> wrap;
};

// The first two tests run over this table, so an entry added here is covered by both. Where a
// layer is used, it is local to its lambda and gone by the time the wrapper is called: the wrapper
// has to own or share whatever it needs from the layer.
const Wrapping kWrappings[] = {
    {"payload layer",
     [](std::shared_ptr<transport::Conn> below) {
         PayloadLayer layer(enabledCompression(), nullptr, false);
         return *runToEnd(layer.apply(std::move(below), kRequest));
     }},
    {"payload layer, chunked",
     [](std::shared_ptr<transport::Conn> below) {
         PayloadLayer layer(enabledCompression(), nullptr, true);
         return *runToEnd(layer.apply(std::move(below), kRequest));
     }},
    {"VLESS response wrapper",
     [](std::shared_ptr<transport::Conn> below) {
         return std::make_shared<VlessResponseConn>(std::move(below), [](const base::Status&) {});
     }},
    {"vision framing",
     [](std::shared_ptr<transport::Conn> below) {
         VisionLayer layer("zoom", vision::Pacing::off);
         return *runToEnd(layer.apply(std::move(below), kRequest));
     }},
};

TEST(OutboundWrappers, CloseWriteReachesTheConnectionBelowOnce) {
    for (const auto& w : kWrappings) {
        SCOPED_TRACE(w.name);
        auto below = std::make_shared<FaultyConn>();
        auto wrapped = w.wrap(below);
        // A layer that handed the connection back untouched would pass the checks that follow
        // without testing anything.
        ASSERT_NE(wrapped.get(), below.get()) << "the layer wraps the connection";
        const auto closed = runToEnd(wrapped->CloseWrite());
        EXPECT_TRUE(closed.ok());
        // Zero would mean that the wrapper kept the half-close to itself, two that it sent it on
        // twice.
        EXPECT_EQ(below->closeWrites, 1);
        EXPECT_EQ(below->closes, 0) << "a half-close is not a close";
    }
}

TEST(OutboundWrappers, AFailedCloseWriteBelowIsReportedAbove) {
    for (const auto& w : kWrappings) {
        SCOPED_TRACE(w.name);
        auto below = std::make_shared<FaultyConn>();
        // The first half-close to reach this connection fails with a text chosen here, so the
        // exact match below shows that no wrapper adds a prefix or puts its own error in its
        // place.
        below->failOn(FaultyConn::Operation::closeWrite, 1, base::Error("broken pipe"));
        auto wrapped = w.wrap(below);
        const auto closed = runToEnd(wrapped->CloseWrite());
        ASSERT_FALSE(closed.ok());
        EXPECT_EQ(closed.error().text(), "broken pipe");
    }
}

TEST(OutboundWrappers, ThePayloadLayerRefusesWritesAfterCloseWrite) {
    auto below = std::make_shared<FaultyConn>();
    PayloadLayer layer(enabledCompression(), nullptr, false);
    auto wrapped = *runToEnd(layer.apply(below, kRequest));
    ASSERT_TRUE(runToEnd(wrapped->CloseWrite()).ok());
    const std::uint8_t data[] = {1, 2, 3};
    const auto written = runToEnd(wrapped->Write(data));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text(), "io: read/write on closed pipe");
    // This covers both calls: neither the half-close nor the refused write may put a byte on the
    // connection below.
    EXPECT_TRUE(below->written.empty());
}

}  // namespace
}  // namespace fernway::client
