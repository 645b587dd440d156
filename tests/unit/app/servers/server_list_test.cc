/*
 * Drives ServerList from outside: JSON enters through a sync, a hand-added entry or the file on
 * disk, and leaves through the listing, the snapshot, the log and the saved file, which the tests
 * compare with one another. The fixture gives a test its own temporary directory, two-thread pool,
 * log capture and list, so state carries over between the steps of one test but not between tests.
 * Connection outcomes come from loopback sockets: a listener for success, a freed port for refusal
 * and a stalled listener for the timeout. The PingTargetTest cases need no fixture, as they check
 * the plain functions that choose and spell the address to dial.
 */
#include "app/servers/server_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "base/file.h"
#include "support/child_process.h"
#include "support/echo_server.h"
#include "support/log_capture.h"
#include "support/stalled_listener.h"
#include "unit/app/local_zone.h"

namespace fernway::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Compares whole lines, so the wanted text has to match to the last character. Tests that know
// only the beginning of a line search with starts_with themselves.
bool contains(const std::vector<std::string>& lines, std::string_view wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

class ServerListTest : public ::testing::Test {
protected:
    // Gives the raw bytes, for tests that check the exact layout. The file has to exist by then,
    // because value() is taken without a check.
    std::string stored() { return base::readFile(file.string()).value(); }
    // Replaces the whole content. The temporary stream closes at the end of the statement, so the
    // text is in the file before the next statement reads it.
    void store(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    // Parsing first makes comparisons independent of spacing and of the order of members.
    json listed() { return json::parse(list.GetServersList().value()); }
    // A failed ASSERT leaves only this helper; the test that called it still runs on.
    void sync(const std::string& text) {
        auto synced = list.SyncServersFromAPI(text);
        ASSERT_TRUE(synced.ok()) << synced.error().text();
    }

    // Declared first, so it exists before the list can log and is destroyed after the list and the
    // pool.
    test::LogCapture log;
    test::TempDir dir;
    fs::path file = dir.path() / "servers.json";
    boost::asio::thread_pool pool{2};
    // Depends on file and pool above and so must stay below them. Members are destroyed in reverse
    // order, so the list goes before the pool whose executor it was given. It starts empty; the
    // file is read only when a test calls load().
    ServerList list{file, pool.get_executor()};
};

TEST_F(ServerListTest, SyncFillsGapsFromTheKey) {
    sync(R"([
        {"url": "vpn.example.test"},
        {"id": "de-1", "name": "Frankfurt", "url": "https://de.example.test", "location": "DE",
         "address": "203.0.113.7:443", "public_key": "pk", "short_id": "ab12", "server_name": "www.example.test",
         "fingerprint": "firefox", "latency": 5, "is_active": true},
        {"id": 7, "name": ["x"], "url": 42, "address": "198.51.100.1:443", "server_name": "", "fingerprint": null},
        {"name": "no key at all"},
        null
    ])");
    // The latency 5 and the is_active true of "de-1" are not taken over: a new entry starts at -1
    // and inactive. An empty server_name and a null fingerprint get the same defaults as missing
    // ones.
    EXPECT_EQ(listed(), json::parse(R"([
        {"id": "srv_vpn.example.test", "name": "Server vpn.example.test", "url": "vpn.example.test", "location": "",
         "address": "", "public_key": "", "short_id": "", "server_name": "www.google.com", "fingerprint": "chrome",
         "latency": -1, "last_ping": "0001-01-01T00:00:00Z", "is_available": false, "is_active": false},
        {"id": "de-1", "name": "Frankfurt", "url": "https://de.example.test", "location": "DE",
         "address": "203.0.113.7:443", "public_key": "pk", "short_id": "ab12", "server_name": "www.example.test",
         "fingerprint": "firefox", "latency": -1, "last_ping": "0001-01-01T00:00:00Z", "is_available": false,
         "is_active": false},
        {"id": "srv_198.51.100.1:443", "name": "Server 198.51.100.1:443", "url": "", "location": "",
         "address": "198.51.100.1:443", "public_key": "", "short_id": "", "server_name": "www.google.com",
         "fingerprint": "chrome", "latency": -1, "last_ping": "0001-01-01T00:00:00Z", "is_available": false,
         "is_active": false}
    ])"));
    // Five elements go in. The one without url and address and the null are skipped without
    // failing the sync, which leaves three.
    EXPECT_TRUE(contains(log.lines(), "[SyncServers] Synced 3 servers (New: 3, Updated: 0)"));
    EXPECT_EQ(json::parse(stored()), listed()) << "the sync is saved";
}

TEST_F(ServerListTest, BadSyncChangesNothing) {
    sync(R"([{"url": "keep.example.test"}])");
    const std::string before = stored();
    // The third text has a good entry before the bad one, so a sync must check everything before
    // it changes anything. 1e400 is beyond the range of a double. The last text is 9437184 spaces,
    // over the limit of 8388608, and is refused for its length rather than as bad JSON.
    const std::pair<std::string, std::string> bad[] = {
        {"[{", "failed to unmarshal servers: parse error at line 1, column 3"},
        {R"({"servers": []})", "failed to unmarshal servers: cannot unmarshal object into a list of servers"},
        {R"([{"url": "a"}, 1])", "failed to unmarshal servers: cannot unmarshal number into a server object"},
        {"null", "failed to unmarshal servers: cannot unmarshal null into a list of servers"},
        {R"([{"url": "a", "latency": 1e400}])", "failed to unmarshal servers: number overflow parsing '1e400'"},
        {std::string(9 << 20, ' '), "failed to unmarshal servers: text longer than 8388608 bytes"},
    };
    for (const auto& [text, error] : bad) {
        auto synced = list.SyncServersFromAPI(text);
        ASSERT_FALSE(synced.ok());
        // Only the beginning is compared, since the JSON library's own messages can go on with
        // more detail.
        EXPECT_TRUE(synced.error().text().starts_with(error)) << synced.error().text();
    }
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_EQ(stored(), before);
}

TEST_F(ServerListTest, SecondSyncKeepsMeasurementsAndMarks) {
    test::EchoServer open;
    // Nothing listens on this port, so a connect is refused at once instead of running into the
    // time limit.
    const uint16_t closed = test::freePort();
    // Doubled braces are fmt's way to write literal ones. The entry "down" has both a url and an
    // address, and the url is the one measured.
    const std::string servers = fmt::format(R"([{{"id": "up", "url": "127.0.0.1:{}"}},
        {{"id": "down", "url": "http://127.0.0.1:{}", "address": "127.0.0.1:443"}}])", open.port(), closed);
    sync(servers);
    ASSERT_TRUE(list.PingAllServers().ok());
    ASSERT_TRUE(list.SetActiveServer("down").ok());
    // Taken after both the measurement and the activation, so the comparison below covers latency,
    // availability, time and mark together.
    const auto measured = list.snapshot();
    ASSERT_EQ(measured.size(), 2u);
    // A loopback connect can take less than a millisecond, so 0 is a valid result here.
    EXPECT_GE(measured[0].Latency, 0);
    EXPECT_TRUE(measured[0].IsAvailable);
    EXPECT_EQ(measured[1].Latency, -1);
    EXPECT_FALSE(measured[1].IsAvailable);

    // Without this, a summary line left from the first sync could be mistaken for one from the
    // second.
    log.clear();
    sync(servers);
    EXPECT_TRUE(contains(log.lines(), "[SyncServers] Synced 2 servers (New: 0, Updated: 2)"));
    const auto kept = list.snapshot();
    // Comparing the JSON form covers the whole entry, including last_ping and the active mark on
    // "down", which a fresh entry would have lost.
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(toJson(kept[i]), toJson(measured[i])) << i;
}

TEST_F(ServerListTest, HandAddedEntriesLastUntilTheNextSync) {
    // Gives a lower bound for the time in the id, which cannot be known exactly.
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(list.AddServer("Mine", "10.1.1.1:443").ok());
    ASSERT_TRUE(list.AddServer("Also mine", "10.2.2.2:443").ok());
    const auto added = list.snapshot();
    ASSERT_EQ(added.size(), 2u);
    const json first = toJson(added[0]);
    ASSERT_TRUE(first["id"].get<std::string>().starts_with("manual_"));
    // Skips the seven characters of "manual_"; the rest is the time of adding in Unix seconds.
    const auto seconds = std::stoll(first["id"].get<std::string>().substr(7));
    // Both sides are whole seconds, so an entry added within the same second as the start compares
    // equal and passes.
    EXPECT_GE(seconds, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    // A hand-added entry differs from a synced one: its latency is 0 instead of -1, server_name
    // and fingerprint stay empty instead of getting defaults, and the given address also serves as
    // the url.
    EXPECT_EQ(first, json::parse(fmt::format(R"({{"id": "manual_{}", "name": "Mine", "url": "10.1.1.1:443",
        "location": "", "address": "10.1.1.1:443", "public_key": "", "short_id": "", "server_name": "",
        "fingerprint": "", "latency": 0, "last_ping": "0001-01-01T00:00:00Z", "is_available": false,
        "is_active": false}})", seconds)));

    sync(R"([{"address": "10.2.2.2:443", "name": "From the back end"}])");
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_EQ(listed()[0]["name"], "From the back end");
    EXPECT_EQ(listed()[0]["latency"], 0) << "the hand-added entry with the same key lends its measurement";
    EXPECT_TRUE(contains(log.lines(), "[SyncServers] Synced 1 servers (New: 0, Updated: 1)"));
}

TEST_F(ServerListTest, RemoveAndActivateAnswerForUnknownIds) {
    // The id "a" is given twice, to check that a removal does not stop at the first match.
    sync(R"([{"id": "a", "url": "a.test"}, {"id": "b", "url": "b.test"}, {"id": "a", "url": "a2.test"}])");
    ASSERT_TRUE(list.SetActiveServer("b").ok());
    EXPECT_EQ(listed()[1]["is_active"], true);
    const std::string saved = stored();

    // The marks are cleared even though the id is not found: "b" was active and no longer is in
    // memory, while the file still holds the earlier state.
    auto unknown = list.SetActiveServer("zzz");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().text(), "server not found");
    for (const auto& entry : list.snapshot()) EXPECT_FALSE(entry.IsActive) << entry.ID;
    EXPECT_EQ(stored(), saved) << "a failed activation is not saved";

    auto missing = list.RemoveServer("zzz");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "server not found");
    // One call takes out both entries with the id "a" and leaves only "b".
    ASSERT_TRUE(list.RemoveServer("a").ok());
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_EQ(listed()[0]["id"], "b");
    // Unlike the failed activation, a successful removal is saved, and the mark cleared in memory
    // reaches the file with it.
    EXPECT_EQ(json::parse(stored()), listed());
}

TEST_F(ServerListTest, FileIsTheListWithTwoSpacesReadableOnlyByTheUser) {
    // In a POSIX zone text the sign is reversed: MSK-3 lies three hours east of UTC, which gives
    // the +03:00 looked for below.
    test::LocalZone zone("MSK-3");
    sync(R"([{"id": "one", "name": "Один <1>", "url": "h.test", "address": "h.test:443", "public_key": "k",
              "short_id": "0a", "server_name": "sni.test", "fingerprint": "safari", "location": "RU"}])");
    // Compares bytes, not parsed JSON: the order of members, the indent and the missing line break
    // at the end all count. The angle brackets are written as escapes, while the Cyrillic letters
    // stay as they are.
    EXPECT_EQ(stored(), R"([
  {
    "id": "one",
    "name": "Один \u003c1\u003e",
    "url": "h.test",
    "location": "RU",
    "address": "h.test:443",
    "public_key": "k",
    "short_id": "0a",
    "server_name": "sni.test",
    "fingerprint": "safari",
    "latency": -1,
    "last_ping": "0001-01-01T00:00:00Z",
    "is_available": false,
    "is_active": false
  }
])");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type but keeps every permission bit, so any access for group or
    // others fails the check.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A measured entry goes through the file and back unchanged.
    ASSERT_TRUE(list.PingAllServers().ok());
    ASSERT_TRUE(list.SetActiveServer("one").ok());
    // A measured time carries the local offset, unlike the unmeasured one above, which ends in Z.
    // The closing quote in the search ties the offset to the end of a value.
    EXPECT_NE(stored().find("+03:00\""), std::string::npos) << stored();
    // A second list on the same file starts empty, so whatever it shows has come through load().
    ServerList reloaded(file, pool.get_executor());
    ASSERT_TRUE(reloaded.load().ok());
    // The texts are compared as they stand, so last_ping has to survive with its fraction and
    // offset intact.
    EXPECT_EQ(reloaded.GetServersList().value(), list.GetServersList().value());
}

TEST_F(ServerListTest, LoadReadsWhatWritersOfTheFileMayWrite) {
    ASSERT_TRUE(list.load().ok()) << "a missing file is no error";
    EXPECT_EQ(list.GetServersList().value(), "[]");

    // Member names match in any mix of cases, a null counts as missing and unknown members are
    // ignored.
    store(R"([{"ID": "x", "Latency": 12, "LAST_PING": "2025-03-01T11:05:09.5Z", "Is_Available": true,
               "url": null, "extra": {"ignored": 1}}])");
    ASSERT_TRUE(list.load().ok());
    const auto loaded = list.snapshot();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].ID, "x");
    EXPECT_EQ(loaded[0].Latency, 12);
    // 2025-03-01T11:05:09Z is 1740827109 in Unix seconds, and the .5 adds the 500 ms.
    EXPECT_EQ(loaded[0].LastPing, base::TimePoint(1740827109s + 500ms));
    EXPECT_TRUE(loaded[0].IsAvailable);

    // Loading is stricter than syncing: a name of the wrong type, which a sync treats as missing,
    // fails the whole load here, and the error names the member.
    const std::pair<const char*, const char*> broken[] = {
        {"[{", "parse error"},
        {"[1e999]", "number overflow parsing '1e999'"},
        {R"({"id": "x"})", "servers file holds a object, not a list"},
        {R"([{"latency": "12"}])", R"(server entry member "latency": string is not a 64-bit integer)"},
        {R"([{"latency": 1.5}])", R"(server entry member "latency": number is not a 64-bit integer)"},
        {R"([{"is_active": 1}])", R"(server entry member "is_active": number is not a boolean)"},
        {R"([{"name": 1}])", R"(server entry member "name": number is not a text)"},
        {R"([{"last_ping": "yesterday"}])", "server entry member \"last_ping\": cannot parse yesterday"},
        {R"([7])", "a server entry is a number, not an object"},
    };
    for (const auto& [text, error] : broken) {
        store(text);
        auto loadedAgain = list.load();
        ASSERT_FALSE(loadedAgain.ok()) << text;
        EXPECT_TRUE(loadedAgain.error().text().starts_with(error)) << loadedAgain.error().text();
        EXPECT_EQ(list.snapshot().size(), 1u) << "a failed load keeps the list";
    }
}

TEST_F(ServerListTest, BestServerIsTheFastestAvailableElseTheFirst) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, bool>> measured;  // latency, available
        // Position in measured, which is also the number in the expected id: 1 means "s1".
        std::size_t best;
    };
    // In the first case 0 does not count although marked available, 80 is unavailable, and of the
    // two 120s the one at position 1 wins over position 3. In the third, 99999 and -1 are out of
    // range and 99998 still counts. With no candidate at all, as in the second, the answer is the
    // first entry.
    const Case cases[] = {
        {"fastest available, earliest on ties", {{0, true}, {120, true}, {80, false}, {120, true}}, 1},
        {"nothing measured", {{-1, false}, {-1, false}}, 0},
        {"out-of-range latencies do not count", {{99999, true}, {-1, true}, {99998, true}}, 2},
        {"smaller wins", {{50, true}, {20, true}, {30, true}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The entries go in through the file because a sync would not take over their latencies.
        json entries = json::array();
        for (std::size_t i = 0; i < c.measured.size(); ++i)
            entries.push_back({{"id", fmt::format("s{}", i)}, {"latency", c.measured[i].first},
                               {"is_available", c.measured[i].second}});
        store(entries.dump());
        ASSERT_TRUE(list.load().ok());
        auto best = list.GetBestServer();
        ASSERT_TRUE(best.ok());
        EXPECT_EQ(json::parse(*best)["id"], fmt::format("s{}", c.best));
    }
    // Only an empty list is an error; a list without any usable measurement still has its first
    // entry to offer.
    store("[]");
    ASSERT_TRUE(list.load().ok());
    auto none = list.GetBestServer();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text(), "no servers configured");
}

TEST_F(ServerListTest, PingAllReportsEveryEntryAndLogsTheResults) {
    // No entries is a success with an empty list, not a failure.
    auto empty = list.PingAllServers();
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, "[]");
    EXPECT_TRUE(contains(log.lines(), "[PingAllServers] Found 0 servers to ping"));

    test::EchoServer open;
    const uint16_t closed = test::freePort();
    sync(fmt::format(R"([{{"name": "Open", "url": "127.0.0.1:{}"}}, {{"name": "Closed", "url": "127.0.0.1:{}"}}])",
                     open.port(), closed));
    log.clear();
    auto pinged = list.PingAllServers();
    ASSERT_TRUE(pinged.ok());
    const json results = json::parse(*pinged);
    // The answer is the list itself after the results were stored in it, not a separate report.
    EXPECT_EQ(results, listed());
    EXPECT_TRUE(results[0]["is_available"]);
    EXPECT_EQ(results[1]["latency"], -1);
    EXPECT_NE(results[1]["last_ping"], "0001-01-01T00:00:00Z") << "a failed measurement is a measurement";

    const auto lines = log.lines();
    EXPECT_TRUE(contains(lines, fmt::format("[PingServer] Pinging server: Closed | Target: 127.0.0.1:{}", closed)));
    // Positions in the log count from 0. The line ends in a space because these entries have a url
    // but no address.
    EXPECT_TRUE(contains(lines, "[PingAllServers] [1] Closed | Latency: -1ms | Available: false | Address: "));
    const std::string returning = fmt::format("[PingAllServers] Returning JSON ({} bytes): ", pinged->size());
    // The JSON follows on the same line, so only the part up to it is compared.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.starts_with(returning); }));
    EXPECT_TRUE(contains(lines, "[PingAllServers] Ping completed successfully, returning 2 servers"));
}

TEST_F(ServerListTest, LongResultsAreCutInTheLog) {
    std::string servers = "[";
    for (int i = 0; i < 10; ++i)
        servers += fmt::format(R"({}{{"url": "127.0.0.1:{}"}})", i ? "," : "", test::freePort());
    sync(servers + "]");
    auto pinged = list.PingAllServers();
    ASSERT_TRUE(pinged.ok());
    // Makes sure the result is long enough to be cut; otherwise the check below would not test the
    // cut.
    ASSERT_GT(pinged->size(), 500u);
    // The byte count is that of the full result, while only the first 500 bytes are shown,
    // followed by three dots.
    EXPECT_TRUE(contains(log.lines(), fmt::format("[PingAllServers] Returning JSON ({} bytes): {}...", pinged->size(),
                                                  pinged->substr(0, 500))));
}

TEST(PingTargetTest, MeasuresTheURLElseThePanelPortOfTheAddress) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"https://de.example.test", "10.0.0.5:443", "https://de.example.test"},
        {"", "10.0.0.5:443", "10.0.0.5:8080"},
        {"", "[2001:db8::1]:443", "[2001:db8::1]:8080"},
        {"", "no-port.example.test", "no-port.example.test"},
        {"", "", ""},
    };
    for (const auto& [url, address, target] : cases) {
        ServerEntry entry;
        entry.URL = url;
        entry.Address = address;
        EXPECT_EQ(pingTarget(entry), target) << url << " " << address;
    }
}

TEST(PingTargetTest, BareHostsGetPort8080) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.test", "example.test:8080"},
        {"http://example.test:443", "example.test:443"},
        {"https://example.test", "example.test:8080"},
        {"HTTP://example.test:443", "[HTTP://example.test:443]:8080"},  // only the lower-case schemes go
        {"http://https://h:1", "[https://h:1]:8080"},                    // one scheme only
        {"::1", "[::1]:8080"},
        {"[::1]:443", "[::1]:443"},
        {"127.0.0.1:", "127.0.0.1:"},
        {"", ""},
        {"http://", ""},
    };
    for (const auto& [url, address] : cases) EXPECT_EQ(pingDialAddress(url), address) << url;
}

// The measurement runs on the list's executor, not on the caller's thread: here an io_context
// that only the test itself runs.
TEST_F(ServerListTest, PingServerMeasuresATcpConnectOnTheListsExecutor) {
    test::EchoServer open;
    boost::asio::io_context io;
    // Without outstanding work the io_context would stop at its first run, before PingServer had
    // posted anything, and later runs would return at once.
    const auto work = boost::asio::make_work_guard(io);
    const ServerList onIo(file, io.get_executor());
    const std::string url = fmt::format("http://127.0.0.1:{}", open.port());
    // PingServer blocks until the measurement is done, and this thread is the one that runs the
    // handlers. Calling it here directly would wait forever.
    auto measuring = std::async(std::launch::async, [&] { return onIo.PingServer(url); });
    std::size_t handlers = 0;
    while (measuring.wait_for(0s) != std::future_status::ready) handlers += io.run_one_for(10ms);
    // At least one handler must have passed through io; a measurement on the fixture's pool would
    // leave the count at 0.
    EXPECT_GT(handlers, 0u) << "the measurement ran somewhere else";
    auto ms = measuring.get();
    ASSERT_TRUE(ms.ok()) << ms.error().text();
    EXPECT_GE(*ms, 0);
    const auto lines = log.lines();
    EXPECT_TRUE(contains(lines, "[PingServer] Called with serverURL: " + url));
    EXPECT_TRUE(contains(lines, fmt::format("[PingServer] \u2705 TCP dial to 127.0.0.1:{}: {}ms", open.port(), *ms)));
}

TEST_F(ServerListTest, PingServerFailuresSayWhy) {
    const uint16_t closed = test::freePort();
    // An empty url fails before any connect. "[::1" has no closing bracket, so it is taken as a
    // host without a port, turned into "[[::1]:8080" and then refused as malformed.
    const std::pair<std::string, std::string> cases[] = {
        {fmt::format("127.0.0.1:{}", closed),
         fmt::format("TCP connection failed: dial tcp 127.0.0.1:{}: Connection refused", closed)},
        {"", "TCP connection failed: dial tcp: missing address"},
        {"[::1", "TCP connection failed: dial tcp: address [[::1]:8080: unexpected '[' in address"},
    };
    for (const auto& [url, error] : cases) {
        auto ms = list.PingServer(url);
        ASSERT_FALSE(ms.ok()) << url;
        EXPECT_EQ(ms.error().text(), error);
    }
}

TEST_F(ServerListTest, PingServerGivesUpAfterThreeSeconds) {
    // A connect to this listener neither completes nor is refused, so only the time limit can end
    // the call, and the error text shows that it did.
    test::StalledListener stalled;
    auto ms = list.PingServer(fmt::format("127.0.0.1:{}", stalled.port()));
    ASSERT_FALSE(ms.ok());
    EXPECT_EQ(ms.error().text(),
              fmt::format("TCP connection failed: dial tcp 127.0.0.1:{}: i/o timeout", stalled.port()));
}

// The list stays usable while a measurement runs; results land by position on whatever
// entries then hold those positions, and only on positions still in the list.
TEST_F(ServerListTest, SyncDuringMeasurementGetsTheResultsByPosition) {
    test::StalledListener stalled;
    // The stalled entry comes first to keep the measurement running while the list is replaced;
    // the second is refused at once.
    sync(fmt::format(R"([{{"url": "127.0.0.1:{}"}}, {{"url": "127.0.0.1:{}"}}])", stalled.port(), test::freePort()));

    // Written by the measuring thread and read by this one. It is declared before the thread so
    // that it outlives it: the jthread joins when destroyed.
    std::atomic<bool> measuring = true;
    std::jthread pinging([&] {
        EXPECT_TRUE(list.PingAllServers().ok());
        measuring = false;
    });
    // Both tasks have started once both have logged their targets.
    const auto started = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.starts_with("[PingServer] Pinging server: "); });
    };
    while (started() < 2) std::this_thread::sleep_for(10ms);
    // Shrinks the list from two entries to one. Position 0 now belongs to the new entry, and the
    // result for position 1 has nowhere to go.
    sync(R"([{"url": "new.example.test"}])");
    EXPECT_TRUE(measuring) << "the sync did not wait for the measurement";
    // The results are in the list once PingAllServers has returned, so the snapshot has to wait
    // for this.
    pinging.join();

    const auto after = list.snapshot();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].URL, "new.example.test");
    EXPECT_EQ(after[0].Latency, -1) << "the first position's result: the stalled connect";
    // A latency of -1 is also what an unmeasured entry shows; the time set here proves that the
    // result arrived.
    EXPECT_TRUE(after[0].LastPing.has_value());
}

// Linux lists one directory per thread under /proc/self/task, so counting the entries counts the
// threads.
std::size_t threadsOfThisProcess() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Several callers measuring a long list at once share the list's two threads: no thread per entry,
// and every answer comes within the connect limit instead of one entry after another.
TEST_F(ServerListTest, ConcurrentMeasurementsShareTheExecutor) {
    boost::asio::io_context io;
    // Never accepts: the kernel completes the connects.
    boost::asio::ip::tcp::acceptor open(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    test::StalledListener stalled;
    // Entry i uses ports[i % 3]: remainder 0 connects, 1 is refused and 2 stalls. Of 50 entries
    // that makes 17, 17 and 16.
    const uint16_t ports[] = {open.local_endpoint().port(), test::freePort(), stalled.port()};
    constexpr std::size_t kEntries = 50;
    std::string servers = "[";
    for (std::size_t i = 0; i < kEntries; ++i)
        servers += fmt::format(R"({}{{"url": "127.0.0.1:{}"}})", i ? "," : "", ports[i % 3]);
    sync(servers + "]");

    constexpr std::size_t kCallers = 4;
    // Taken before the callers start, so it already includes the two threads of the pool.
    const auto threadsBefore = threadsOfThisProcess();
    const auto start = std::chrono::steady_clock::now();
    // Sized in advance so that each caller writes only its own element and needs no lock.
    std::vector<json> answers(kCallers);
    std::atomic<std::size_t> finished = 0;
    std::vector<std::jthread> callers;
    for (std::size_t c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            auto pinged = list.PingAllServers();
            // A failed call leaves a null here, whose size is 0, so the size check after the join
            // reports it.
            if (pinged.ok()) answers[c] = json::parse(*pinged);
            ++finished;
        });
    std::size_t mostThreads = 0;
    while (finished < kCallers) {
        // The count is sampled while callers are still running, because the threads of interest
        // may be gone afterwards.
        mostThreads = std::max(mostThreads, threadsOfThisProcess());
        std::this_thread::sleep_for(20ms);
    }
    // Joins the callers, so the answers are complete before they are read.
    callers.clear();

    // The bound of the measurement, not a speed check: one stalled entry after another takes a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The callers themselves and the executor's one name-lookup thread; a thread per entry would be 200.
    EXPECT_LE(mostThreads, threadsBefore + kCallers + 1);
    for (const auto& answer : answers) {
        ASSERT_EQ(answer.size(), kEntries);
        for (std::size_t i = 0; i < kEntries; ++i)
            EXPECT_EQ(answer[i]["is_available"], i % 3 == 0) << i;
    }
}

}  // namespace
}  // namespace fernway::app
