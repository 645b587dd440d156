// The dialer's choices that need no network: preset, server names, certificate names.
#include "reality/client.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "base/log.h"

namespace fernway::reality {
namespace {

// The order of the names is the order in which getSNI hands them out. serverName defaults to
// empty, so a test that leaves it out depends on the list alone. No fingerprint is set here,
// because the tests below look at names and certificates, not at the hello.
Config withNames(std::vector<std::string> names, std::string serverName = "") {
    Config config;
    config.ServerName = std::move(serverName);
    config.ClientSNINames = std::move(names);
    return config;
}

// The lookup neither trims nor folds case, and an unknown name is not an error: it falls back to
// chrome120. A typing mistake in a configuration therefore shows up here as a different browser,
// not as a failure.
TEST(ClientHelloID, ExactCaseSensitiveMatchElseChrome) {
    // The near misses matter most. "Firefox" and "EDGE" differ from a preset only in case, " ios"
    // by one space, "chrome-latest" by a hyphen for the underscore, and all of them give
    // chrome120. Only the exact "chrome_latest" gives chromeLatest.
    const std::vector<std::pair<std::string, tls::Browser>> cases{
        {"chrome", tls::Browser::chrome120},   {"firefox", tls::Browser::firefox120}, {"safari", tls::Browser::safari16},
        {"ios", tls::Browser::ios14},          {"android", tls::Browser::android11},  {"edge", tls::Browser::edge85},
        {"Firefox", tls::Browser::chrome120},  {"", tls::Browser::chrome120},         {"EDGE", tls::Browser::chrome120},
        {" ios", tls::Browser::chrome120},     {"randomized", tls::Browser::chrome120},
        {"chrome_latest", tls::Browser::chromeLatest}, {"Chrome_latest", tls::Browser::chrome120},
        {"chrome-latest", tls::Browser::chrome120}};
    for (const auto& [fingerprint, browser] : cases) {
        Config config;
        config.Fingerprint = fingerprint;
        EXPECT_EQ(config.ClientHelloID(), browser) << '"' << fingerprint << '"';
    }
}

// Seven calls over three names take positions 0, 1, 2, 0, 1, 2, 0, so the list wraps twice.
// "main.example" never appears: ServerName is not sent while the list has names.
TEST(GetSNI, NamesInTurnWrapAround) {
    Client client = NewClient(withNames({"a.example", "b.example", "c.example"}, "main.example"));
    std::vector<std::string> sent;
    for (int i = 0; i < 7; ++i) sent.push_back(client.getSNI());
    EXPECT_EQ(sent, (std::vector<std::string>{"a.example", "b.example", "c.example", "a.example", "b.example",
                                              "c.example", "a.example"}));
}

// The second call shows that the fallback is stable: with an empty list there is no turn to move
// on.
TEST(GetSNI, NoNamesGivesServerName) {
    Client client = NewClient(withNames({}, "main.example"));
    EXPECT_EQ(client.getSNI(), "main.example");
    EXPECT_EQ(client.getSNI(), "main.example");
}

TEST(GetSNI, RandomChoiceStaysInTheListAndReachesEveryName) {
    Client client = NewClient(withNames({"a.example", "b.example", "c.example"}));
    // SetRotateSNI writes a log line, which an empty sink swallows to keep the test output quiet.
    // The previous sink is kept so that it can be put back.
    auto previous = base::setLogSink([](std::string_view) {});
    client.SetRotateSNI(true);
    std::map<std::string, int> counts;
    // operator[] starts a missing name at 0, so the map ends up with one entry for each distinct
    // name seen. A name from outside the list would make its size differ from 3.
    for (int i = 0; i < 300; ++i) ++counts[client.getSNI()];
    ASSERT_EQ(counts.size(), 3u);
    // With an even draw each name is expected 300 / 3 = 100 times, with a standard deviation of
    // about 8. The limit of 50 lies some six deviations below, so chance should not fail the test,
    // while a strongly lopsided draw does.
    for (const auto& [name, count] : counts) EXPECT_GT(count, 50) << name;
    // Back to turns: the position kept while names were random.
    client.SetRotateSNI(false);
    base::setLogSink(previous);
    EXPECT_EQ(client.getSNI(), "a.example");
}

TEST(SetRotateSNI, LogsTheNewSetting) {
    std::vector<std::string> lines;
    // The sink gets a view of the line, so the text is copied into a string before the call
    // returns. It is installed before the client is built, so the count of two below also shows
    // that building the client logs nothing.
    auto previous = base::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    Client client = NewClient(withNames({"a.example"}));
    client.SetRotateSNI(true);
    client.SetRotateSNI(false);
    // The sink refers to the local vector, so it has to be replaced before the test returns. Doing
    // it ahead of the assertions covers the early return of a failed ASSERT too.
    base::setLogSink(previous);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[Reality] SNI rotation set to: true"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[Reality] SNI rotation set to: false"), std::string::npos) << lines[1];
}

// The accepted names are the one sent plus the configured ones, compared byte for byte with the
// DNS names and also with the common name. A common name counts even when DNS names are present,
// so the fourth case passes on "b.example" alone.
TEST(VerifyCertificate, NameRules) {
    struct Case {
        const char* why;
        std::string sent;
        std::vector<std::string> dnsNames;
        std::string commonName;
        bool accepted;
    };
    // ServerName "main.example", names "a.example" and "b.example".
    const std::vector<Case> cases{
        {"DNS name equals the sent name", "a.example", {"other.example", "a.example"}, "", true},
        {"DNS name equals another configured name", "a.example", {"b.example"}, "", true},
        {"DNS name equals ServerName", "a.example", {"main.example"}, "", true},
        {"common name accepted when DNS names are other hosts", "a.example", {"x.example", "y.example"}, "b.example", true},
        {"common name with no DNS names", "a.example", {}, "a.example", true},
        {"only another host", "a.example", {"other.example"}, "other.example", false},
        {"wildcard is not expanded", "a.example", {"*.example"}, "", false},
        {"letter case must match", "a.example", {"A.example"}, "A.EXAMPLE", false},
        {"trailing dot is another name", "a.example", {"a.example."}, "", false},
        {"no names at all", "a.example", {}, "", false},
    };
    // One client serves all the cases, because the sent name comes from the handshake state and
    // not from getSNI, so no turn is used up.
    Client client = NewClient(withNames({"a.example", "b.example"}, "main.example"));
    for (const auto& c : cases) {
        tls::HandshakeInfo state;
        state.serverName = c.sent;
        state.leafDnsNames = c.dnsNames;
        state.leafCommonName = c.commonName;
        // The list only has to be non-empty to get past the "no peer certificates" check. The
        // names come from the leaf fields set above, not from these bytes.
        state.peerCertificates = {{0x30, 0x00}};
        auto status = client.verifyCertificate(state);
        EXPECT_EQ(status.ok(), c.accepted) << c.why;
        if (!status.ok()) {
            // The error lists the sent name first, then ServerName, then the remaining configured
            // names. "a.example" is both sent and configured, yet it is listed once.
            EXPECT_EQ(status.error().text(),
                      "certificate names none of the expected names (a.example, main.example, b.example)")
                << c.why;
        }
    }
}

// "sent.example" is neither ServerName nor in the list, so acceptance can come only from the name
// recorded in the handshake state.
TEST(VerifyCertificate, SentNameCountsEvenWhenNotConfigured) {
    Client client = NewClient(withNames({}, "main.example"));
    tls::HandshakeInfo state;
    state.serverName = "sent.example";
    state.leafDnsNames = {"sent.example"};
    state.peerCertificates = {{0x30, 0x00}};
    EXPECT_TRUE(client.verifyCertificate(state).ok());
}

TEST(VerifyCertificate, NoPeerCertificates) {
    Client client = NewClient(withNames({"a.example"}));
    tls::HandshakeInfo state;
    // The DNS name would match, so the failure can only come from the empty certificate list.
    state.leafDnsNames = {"a.example"};
    auto status = client.verifyCertificate(state);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), "no peer certificates");
}

}  // namespace
}  // namespace fernway::reality
