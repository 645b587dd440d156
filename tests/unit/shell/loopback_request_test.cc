/*
 * Covers the checks on requests to the loopback server and the content policy of the page. A
 * request is judged by its Host value, its bearer token and its target, which callOperation
 * reduces to an operation name. The policy tests check that a back-end URL is cut down to its
 * origin before it becomes a source in connect-src.
 */
#include "shell/loopback_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/page_policy.h"

namespace fernway::shell {
namespace {

TEST(LoopbackRequest, AcceptsOnlyItsOwnHost) {
    EXPECT_TRUE(isOwnHost("127.0.0.1:4567", 4567));
    EXPECT_TRUE(isOwnHost("localhost:4567", 4567));
    // The host has to match as a whole, port included. Another port, a missing port, a longer name
    // that merely begins correctly, capitals and the padded port 04567 are all refused.
    for (const char* host : {"127.0.0.1:4568", "127.0.0.1", "localhost", "evil.example:4567", "127.0.0.1:4567.evil",
                             "LOCALHOST:4567", "[::1]:4567", "127.0.0.1:04567", ""})
        EXPECT_FALSE(isOwnHost(host, 4567)) << host;
    // Of the two accepted host names, the origin uses the numeric one.
    EXPECT_EQ(ownOrigin(4567), "http://127.0.0.1:4567");
}

TEST(LoopbackRequest, ChecksTheBearerToken) {
    const std::string token(64, 'a');
    EXPECT_TRUE(hasBearerToken("Bearer " + token, token));
    // The match is exact: the scheme is case-sensitive, one blank follows it, and the token must
    // be complete, so 63 of its 64 characters do not pass.
    for (const std::string& header : std::vector<std::string>{"", "Bearer", "Bearer ", "bearer " + token, "Basic " + token,
                                     "Bearer  " + token, "Bearer " + token + " ", "Bearer " + std::string(64, 'b'),
                                     "Bearer " + token.substr(1)})
        EXPECT_FALSE(hasBearerToken(header, token)) << header;
    // An empty token would equal what follows "Bearer " here, so it has to be refused separately.
    EXPECT_FALSE(hasBearerToken("Bearer ", ""));
}

TEST(LoopbackRequest, FindsTheOperation) {
    struct Case {
        std::string target;
        std::optional<std::string> operation;
    };
    // The name is the single path segment after /call/, with a query cut off. Further slashes,
    // percent escapes and dots are refused, not decoded or resolved, and so is a name one
    // character over kMaxOperationName.
    const std::vector<Case> cases = {
        {"/call/GetStatus", "GetStatus"},
        {"/call/__operations__", "__operations__"},
        {"/call/Ping?x=1", "Ping"},
        {"/call/", std::nullopt},
        {"/call", std::nullopt},
        {"/call/Get/Status", std::nullopt},
        {"/call/Get%20Status", std::nullopt},
        {"/call/../index.html", std::nullopt},
        {"/calls/Ping", std::nullopt},
        {"/call/" + std::string(kMaxOperationName + 1, 'A'), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto operation = callOperation(c.target);
        // Both sides are brought to an optional string, so a missing operation compares as
        // nullopt.
        EXPECT_EQ(operation ? std::optional<std::string>(*operation) : std::nullopt, c.operation) << c.target;
    }
}

TEST(PagePolicy, AllowsOnlyThePageTheBackEndAndLoopback) {
    const std::string policy = pageContentSecurityPolicy("http://10.0.0.5:8080/api");
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
    // The semicolon right after 'self' matters: it proves that no further script source follows.
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
    // The path /api is gone from the back-end URL, but its port stays.
    EXPECT_NE(policy.find("connect-src 'self' http://10.0.0.5:8080 http://127.0.0.1:* http://localhost:*;"),
              std::string::npos);
    // A URL that would smuggle sources into the policy gives no back-end source at all.
    EXPECT_NE(pageContentSecurityPolicy("http://a.example; script-src *").find("connect-src 'self' http://127.0.0.1:*"),
              std::string::npos);
}

TEST(PagePolicy, TakesTheOriginOfAUrl) {
    EXPECT_EQ(urlOrigin("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
    EXPECT_EQ(urlOrigin("https://api.example/v1?x#y"), "https://api.example");
    // Refused are a missing scheme or host, user information, a scheme in capitals and a blank.
    // The empty result is what keeps such URLs out of the policy.
    for (const char* url : {"", "127.0.0.1:8080", "://x", "http://", "http://u@h", "HTTP://h", "http://a b"})
        EXPECT_EQ(urlOrigin(url), "") << url;
}

}  // namespace
}  // namespace fernway::shell
