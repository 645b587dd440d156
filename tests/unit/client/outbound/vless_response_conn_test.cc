// The response header in front of the downward stream, as a standard VLESS server sends it: with
// the destination's first bytes, in whatever pieces the transport makes of them.
#include "client/outbound/vless_response_conn.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/io_errors.h"
#include "support/scripted_conn.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using test::ScriptedConn;

base::Error endOfStream() { return base::Error("EOF", base::endOfStream()); }

// Everything a relay-like reader gets through the wrapper until the stream fails, how it failed,
// and every header report.
struct Outcome {
    Bytes payload;
    std::optional<base::Error> failure;
    std::vector<base::Status> reports;
};

Outcome drain(std::deque<Bytes> script, base::Error end, bool waitFirst) {
    auto inner = std::make_shared<ScriptedConn>(std::move(script), std::move(end));
    Outcome out;
    VlessResponseConn conn(inner, [&](const base::Status& header) { out.reports.push_back(header); });
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int guard = 0; guard < 1000; ++guard) {
                if (waitFirst) {
                    if (auto ready = co_await conn.WaitReadable(); !ready) {
                        out.failure = ready.error();
                        break;
                    }
                }
                std::uint8_t buffer[3];
                auto read = co_await conn.Read(buffer);
                if (!read) {
                    out.failure = read.error();
                    break;
                }
                out.payload.insert(out.payload.end(), buffer, buffer + *read);
            }
            // Without a whole header it stays failed, without asking the connection again.
            if (out.reports.size() == 1 && !out.reports[0].ok()) {
                const int before = inner->reads;
                std::uint8_t again[1];
                auto more = co_await conn.Read(again);
                if (more || inner->reads != before) ADD_FAILURE() << "read again after a failed header";
            }
        },
        asio::detached);
    io.run();
    return out;
}

// Every way of cutting `stream` in two, and one piece per byte.
std::vector<std::deque<Bytes>> cuts(const Bytes& stream) {
    std::vector<std::deque<Bytes>> all{{stream}};
    for (std::size_t at = 1; at < stream.size(); ++at)
        all.push_back({Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at)),
                       Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end())});
    std::deque<Bytes> single;
    for (auto b : stream) single.push_back({b});
    all.push_back(single);
    return all;
}

TEST(VlessResponseConn, StripsAWholeHeaderHoweverTheStreamIsCut) {
    const Bytes addons255(255, 0xaa);
    struct Case {
        const char* name;
        Bytes header;
    };
    const Case cases[] = {
        {"plain", {0, 0}},
        // The version is read, not checked: a server of another version still carries data.
        {"other version with addons", {1, 2, 0xaa, 0xbb}},
        {"longest addons", concat({0, 255}, addons255)},
    };
    const Bytes payload = bytes("HTTP/1.1 200 OK\r\n\r\nhello");
    for (const auto& c : cases) {
        for (const auto& script : cuts(concat(c.header, payload))) {
            for (bool waitFirst : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << script.size() << " pieces, first piece "
                                                << script.front().size() << ", wait first " << waitFirst);
                const Outcome out = drain(script, endOfStream(), waitFirst);
                EXPECT_EQ(out.payload, payload);
                ASSERT_TRUE(out.failure);
                // The destination's own end after the header passes on as a clean end.
                EXPECT_TRUE(base::isEndOfStream(out.failure->code())) << out.failure->text();
                ASSERT_EQ(out.reports.size(), 1u);
                EXPECT_TRUE(out.reports[0].ok());
            }
        }
    }
}

TEST(VlessResponseConn, AStreamThatEndsOrFailsBeforeTheHeaderIsWholeEndsTheConnection) {
    const auto reset = base::Error("connection reset by peer", std::make_error_code(std::errc::connection_reset));
    const auto aborted = base::Error("operation aborted", boost::system::error_code(asio::error::operation_aborted));
    struct Case {
        Bytes stream;
        base::Error end;
        const char* text;
        bool endOfStreamReported;
    };
    const Case cases[] = {
        {{}, endOfStream(), "failed to read version: EOF", true},
        {{0}, endOfStream(), "failed to read addons length: EOF", true},
        {{0, 5, 0xaa}, endOfStream(), "failed to read addons: unexpected EOF", true},
        {{0, 1}, reset, "failed to read addons: connection reset by peer", false},
        // Closed under the read by our own relay: the report tells, and the end stays quiet.
        {{}, aborted, "failed to read version: operation aborted", false},
    };
    for (const auto& c : cases) {
        for (const auto& script : cuts(c.stream)) {
            for (bool waitFirst : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << c.text << ", " << script.size() << " pieces, wait first " << waitFirst);
                const Outcome out = drain(script, c.end, waitFirst);
                EXPECT_TRUE(out.payload.empty());
                ASSERT_EQ(out.reports.size(), 1u);
                ASSERT_FALSE(out.reports[0].ok());
                EXPECT_EQ(out.reports[0].error().text(), c.text);
                EXPECT_EQ(base::isEndOfStream(out.reports[0].error().code()), c.endOfStreamReported);
                ASSERT_TRUE(out.failure);
                EXPECT_EQ(out.failure->text(), c.text);
                // A missing header is a broken stream, not a finished one: nothing may take it
                // for the destination's clean end and keep the other way open.
                EXPECT_FALSE(base::isEndOfStream(out.failure->code()));
                EXPECT_EQ(base::isClosedLocally(out.failure->code()), base::isClosedLocally(c.end.code()));
            }
        }
    }
}

TEST(VlessResponseConn, WritesPassStraightThroughBeforeAnyHeaderArrives) {
    // The local application speaks first: its bytes must leave before the server says anything.
    auto inner = std::make_shared<ScriptedConn>(std::deque<Bytes>{}, endOfStream());
    int reports = 0;
    VlessResponseConn conn(inner, [&](const base::Status&) { ++reports; });
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            const Bytes request = bytes("GET / HTTP/1.1\r\n\r\n");
            auto written = co_await conn.Write(request);
            EXPECT_TRUE(written && *written == request.size());
        },
        asio::detached);
    io.run();
    EXPECT_EQ(inner->written, bytes("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(inner->reads, 0);
    EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace fernway::client
