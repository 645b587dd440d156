// What the page sets is checked first: a refused value, or one that could not be saved, changes
// nothing, and the getters read back what was saved. Rules changed without a session are kept
// for the next one.
#include <fstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "app_fixture.h"

namespace fernway::app {
namespace {

namespace asio = boost::asio;
using RefusalsTest = AppTest;

// Folds an answer and a refusal into one JSON value: a refused operation comes back as its error
// text in a JSON string. Two readings can then be compared directly, and a getter that starts to
// fail shows up as a difference. Where success and refusal must be told apart, the tests use
// app.Call itself.
json call(App& app, const char* operation, json args) {
    auto answer = app.Call(operation, args);
    return answer ? *answer : json(answer.error().text());
}

TEST_F(RefusalsTest, ARefusedValueChangesNothingTheGettersReport) {
    auto app = makeApp();
    struct Case {
        const char* setter;
        json value;
        std::string_view error;  // the start of the refusal
        const char* getter;      // reads the same as before
    };
    // Each value is the whole argument list, so the DNS row has an array inside an array. That row
    // puts a good address before the bad one: the list is refused as a whole, not saved up to the
    // first error. In the second AddServer row the port 99999 is above 65535, the largest there
    // is.
    const Case cases[] = {
        {"SetRoutingMode", json::array({"bogus"}), "invalid mode: bogus", "GetRoutingMode"},
        {"SetMimicryProfile", json::array({"../../x"}), "unknown mimicry profile \"../../x\"", "GetMimicryProfile"},
        {"AddServer", json::array({"x", "not an address!"}), "invalid server address", "GetServersList"},
        {"AddServer", json::array({"x", "host:99999"}), "invalid server address", "GetServersList"},
        {"SetDNSServers", json::array({json::array({"1.1.1.1", "not-an-ip"})}), "invalid DNS server address",
         "GetDNSServers"},
    };
    for (const auto& c : cases) {
        // Read anew for each row, so the comparison does not depend on the defaults.
        const json before = call(*app, c.getter, json::array());
        const auto refused = app->Call(c.setter, c.value);
        ASSERT_FALSE(refused.ok()) << c.setter << " " << c.value;
        EXPECT_TRUE(refused.error().text().starts_with(c.error)) << refused.error().text();
        EXPECT_EQ(call(*app, c.getter, json::array()), before) << c.setter;
    }
    // The getters alone would not show a file written for a refused mode. This has to stay above
    // the SetRoutingMode that succeeds, which creates the file.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".fernway" / "routing.json"));
    // Good values pass the same checks.
    EXPECT_TRUE(app->Call("SetRoutingMode", json::array({"global"})).ok());
    // The colons inside the brackets belong to the IPv6 address; only the one after them starts
    // the port.
    EXPECT_TRUE(app->Call("AddServer", json::array({"mine", "https://[2001:db8::1]:8443/"})).ok());
}

TEST_F(RefusalsTest, AForwarderPortTakenForUdpOrTcpIsRefusedAndTheSavedOneKept) {
    auto app = makeApp();
    asio::io_context io;
    const auto loopback = asio::ip::make_address("127.0.0.1");
    // Port 0 lets the system pick a free port. Both sockets stay open until the test ends, so the
    // ports remain taken.
    asio::ip::udp::socket udp(io, {loopback, 0});
    asio::ip::tcp::acceptor tcp(io, {loopback, 0});
    const auto saved = call(*app, "GetDNSProtectionPort", json::array());
    // Each port is held for one protocol only, so a check that tried just UDP or just TCP would
    // let one of them through.
    for (const uint16_t taken : {udp.local_endpoint().port(), tcp.local_endpoint().port()}) {
        const auto refused = app->Call("SetDNSProtectionPort", json::array({taken}));
        ASSERT_FALSE(refused.ok()) << taken;
        EXPECT_TRUE(refused.error().text().starts_with(fmt::format("port {} is in use", taken))) << refused.error().text();
        EXPECT_EQ(call(*app, "GetDNSProtectionPort", json::array()), saved);
    }
    const auto free = test::freePort();
    ASSERT_TRUE(app->Call("SetDNSProtectionPort", json::array({free})).ok());
    EXPECT_EQ(call(*app, "GetDNSProtectionPort", json::array()), free);
}

TEST_F(RefusalsTest, AModeThatCannotBeSavedIsNotReportedAsTheMode) {
    // Writing the file fails even for root, which a read-only file would not ensure.
    std::filesystem::create_directories(home.path() / ".fernway" / "routing.json");  // a directory in its place
    auto app = makeApp();
    const auto refused = app->Call("SetRoutingMode", json::array({"global"}));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().text().starts_with("failed to save routing config")) << refused.error().text();
    // A setter that changed the mode in memory before saving would answer "global" here.
    EXPECT_EQ(call(*app, "GetRoutingMode", json::array()), "smart");
}

TEST_F(RefusalsTest, SplitTunnelRulesChangedWithoutASessionAreKeptForTheNextOne) {
    auto app = makeApp();
    const json rule = {{"id", "work"}, {"type", "domain"}, {"match", "intranet.example"}, {"action", "direct"},
                       {"priority", 10}, {"description", ""}};
    // The operation takes the rule as JSON text, hence a dumped string inside the argument list.
    ASSERT_TRUE(app->Call("SetSplitTunnelRule", json::array({rule.dump()})).ok());
    auto rules = call(*app, "GetSplitTunnelRules", json::array());
    ASSERT_EQ(rules.size(), 1u) << rules.dump();
    EXPECT_EQ(rules[0]["match"], "intranet.example");
    // Survives a restart, then goes when removed.
    app = makeApp();
    // The new App is built before the assignment destroys the old one, so the two overlap for a
    // moment.
    ASSERT_EQ(call(*app, "GetSplitTunnelRules", json::array()).size(), 1u);
    ASSERT_TRUE(app->Call("RemoveSplitTunnelRule", json::array({"work"})).ok());
    EXPECT_TRUE(call(*app, "GetSplitTunnelRules", json::array()).empty());
}

}  // namespace
}  // namespace fernway::app
