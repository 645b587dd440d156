/*
 * Checks that a client configuration survives being written and read as YAML and JSON, and that
 * validation refuses incomplete ones and fills in defaults. The value from fullConfig() is the
 * common reference: written out, it must equal a stored fixture byte for byte, and the fixture
 * read back must equal it field for field. Hand-written inputs cover what the fixtures do not:
 * quoting, absent and unknown keys, key case, and refusals with their messages. The validation
 * refusals start from that same value and blank one required field each, so the message can be
 * tied to that field.
 */
#include "config/client_config.h"

#include <gtest/gtest.h>

#include "support/testdata.h"

namespace fernway::config {
namespace {

std::string fixture(const std::string& name) { return testing::readFile(std::string(FERNWAY_TESTDATA) + "/" + name); }

// These values and the fixtures full.yaml and full.json must change together, because the writers
// are compared with the whole files and the readers must yield exactly this object. Log.File stays
// empty.
ClientConfig fullConfig() {
    ClientConfig c;
    c.Server = "vpn.example.com:443";
    c.UserID = "27848739-7e62-4138-9fd3-098a63964b6b";
    c.Flow = "xtls-rprx-vision";
    c.Reality.ServerName = "www.example.com";
    c.Reality.ServerNames = {"www.example.com", "cdn.example.net"};
    c.Reality.PublicKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
    c.Reality.ShortID = "0123456789abcdef";
    c.Reality.Fingerprint = "firefox";
    c.Reality.SpiderX = "/";
    c.Reality.RotateSNI = true;
    c.Reality.SNIRotateInterval = "5m";
    c.Reality.PinnedPublicKey = "sha256/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    c.Reality.Security = "reality";
    c.LocalSocks5 = "127.0.0.1:1080";
    c.Log.Level = "debug";
    c.ZAduza = true;
    c.VOD.Enabled = true;
    c.VOD.ObfuscationKey = "c2VhbGluZy1rZXktZm9yLXRlc3RzLW9ubHktMzJieXQ=";
    c.VOD.Address = "10.10.0.2/32";
    c.VOD.PrivateKey = "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=";
    c.VOD.PublicKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
    c.VOD.Endpoint = "198.18.0.1:51821";
    c.VOD.DNS = "1.1.1.1";
    c.VOD.MTU = 1420;
    return c;
}

TEST(ClientConfigYAML, WritesEveryKeyInOrderWithFourSpaceNesting) {
    EXPECT_EQ(MarshalYAML(fullConfig()), fixture("full.yaml"));
    // A default-constructed configuration has its own fixture, which pins how unset values are
    // written.
    EXPECT_EQ(MarshalYAML(ClientConfig{}), fixture("empty.yaml"));
}

TEST(ClientConfigYAML, ReadsWhatItWrites) {
    auto parsed = ParseYAML(fixture("full.yaml"));
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(*parsed, fullConfig());
}

TEST(ClientConfigYAML, QuotesValuesThatWouldReadBackAsSomethingElse) {
    ClientConfig c;
    // Left unquoted, these strings would change meaning in YAML: true and null are literals, 1234
    // is a number, "- x" opens a list, "a: b" is a mapping and # starts a comment. Under YAML 1.1
    // yes and on are booleans, and 1:30 is the base-60 number 90.
    c.Server = "true";
    c.UserID = "1234";
    c.Flow = "- x";
    c.Reality.ServerName = "a: b";
    c.Reality.ShortID = "#comment";
    c.Reality.SpiderX = "line\nbreak \"quoted\"";
    c.Reality.SNIRotateInterval = "1:30";
    c.Log.Level = "null";
    c.Log.File = "yes";
    c.Reality.ServerNames = {"", "on"};
    const std::string yaml = MarshalYAML(c);
    EXPECT_NE(yaml.find("server: \"true\"\n"), std::string::npos) << yaml;
    // Once C++ has read its own escapes, the expected text holds a backslash and an n, not a real
    // newline, so the value stays on one line inside its double quotes.
    EXPECT_NE(yaml.find("spiderX: \"line\\nbreak \\\"quoted\\\"\"\n"), std::string::npos) << yaml;
    auto parsed = ParseYAML(yaml);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    // The searches above pin the written form of two values only. This comparison covers the
    // others, including the empty first entry of ServerNames, which must not vanish from the list.
    EXPECT_EQ(*parsed, c);
}

TEST(ClientConfigYAML, AbsentKeysStayEmptyAndUnknownKeysAreIgnored) {
    auto parsed = ParseYAML("server: a:1\nextra: 5\nreality:\n    serverNames: [x, y]\n");
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(parsed->Server, "a:1");
    // The outer parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(parsed->Reality.ServerNames, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(parsed->UserID, "");
    EXPECT_EQ(parsed->VOD.MTU, 0);

    // An empty document counts as a configuration with nothing set, not as a parse error.
    auto empty = ParseYAML("");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, ClientConfig{});
}

TEST(ClientConfigYAML, RefusesMalformedTextAndWrongTypes) {
    // The first text is broken YAML; the others parse as YAML but have the wrong shape. The quoted
    // "true" is refused because quotes make it a string, and a boolean field does not convert it.
    // A single name is likewise not promoted to a one-element list.
    for (const char* text : {
             "server: [unclosed",
             "- just\n- a list\n",
             "zaduza: maybe\n",
             "zaduza: \"true\"\n",
             "vod:\n    mtu: big\n",
             "reality: text\n",
             "reality:\n    serverNames: single\n",
             "server:\n    nested: map\n",
         }) {
        auto parsed = ParseYAML(text);
        EXPECT_FALSE(parsed.ok()) << text;
        if (!parsed.ok()) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The wording after the prefix is deliberately left open here.
            EXPECT_EQ(parsed.error().text().rfind("yaml: ", 0), 0u) << parsed.error().text();
        }
    }
}

TEST(ClientConfigJSON, WritesFieldNamesInOrderWithTwoSpaceIndent) {
    EXPECT_EQ(MarshalJSON(fullConfig()), fixture("full.json"));
}

TEST(ClientConfigJSON, MatchesKeysWithoutRegardToCase) {
    // The keys mix lower, upper and declared case, at the top level and inside sections. The null
    // for Log must be accepted in place of an object.
    auto parsed = ParseJSON(R"({"server":"s:1","USERID":"u","reality":{"serverName":"n","shortid":"ab",
        "serverNames":["a"],"rotatesni":true},"vod":{"mtu":1280,"dns":"d"},"ZADUZA":true,"Log":null})");
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(parsed->Server, "s:1");
    EXPECT_EQ(parsed->UserID, "u");
    EXPECT_EQ(parsed->Reality.ServerName, "n");
    EXPECT_EQ(parsed->Reality.ShortID, "ab");
    EXPECT_EQ(parsed->Reality.ServerNames, std::vector<std::string>{"a"});
    EXPECT_TRUE(parsed->Reality.RotateSNI);
    EXPECT_EQ(parsed->VOD.MTU, 1280);
    EXPECT_EQ(parsed->VOD.DNS, "d");
    EXPECT_TRUE(parsed->ZAduza);

    auto roundTrip = ParseJSON(fixture("full.json"));
    ASSERT_TRUE(roundTrip.ok());
    EXPECT_EQ(*roundTrip, fullConfig());
}

TEST(ClientConfigJSON, RefusesMalformedTextAndWrongTypes) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The messages give the dotted path of the field and its expected type. MTU shows that a
    // fraction is refused and not rounded: 1.5 is a number, but it does not fit int64.
    const Case cases[] = {
        {R"({"Server": 5})", "json: cannot unmarshal number into field Server of type string"},
        {R"({"Reality": {"RotateSNI": "yes"}})", "json: cannot unmarshal string into field Reality.RotateSNI of type bool"},
        {R"({"VOD": {"MTU": 1.5}})", "json: cannot unmarshal number into field VOD.MTU of type int64"},
        {R"({"Reality": {"ServerNames": "a"}})", "json: cannot unmarshal string into field Reality.ServerNames of type []string"},
        {R"([1, 2])", "json: cannot unmarshal array into a configuration"},
    };
    for (const auto& c : cases) {
        auto parsed = ParseJSON(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error().text(), c.error);
    }
    // The text ends inside a string, so the failure is one of syntax and names no field; only the
    // prefix is checked.
    auto truncated = ParseJSON(R"({"Server": "a)");
    ASSERT_FALSE(truncated.ok());
    EXPECT_EQ(truncated.error().text().rfind("json: ", 0), 0u);
}

TEST(ClientConfigValidate, StopsAtTheFirstMissingValueAndFillsDefaults) {
    struct Case {
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(ClientConfig&);
        const char* error;
    };
    const Case cases[] = {
        {[](ClientConfig& c) { c.Server.clear(); }, "server address is required"},
        {[](ClientConfig& c) { c.UserID.clear(); }, "user ID is required"},
        {[](ClientConfig& c) { c.Reality.PublicKey.clear(); }, "reality public key is required"},
        {[](ClientConfig& c) { c.Reality.ServerName.clear(); }, "reality server name is required"},
    };
    for (const auto& c : cases) {
        ClientConfig config = fullConfig();
        // LocalSocks5 has a default, so it is emptied first. If Validate() filled defaults before
        // finishing its checks, the comparison with the copy below would show it.
        config.LocalSocks5.clear();
        c.change(config);
        const ClientConfig before = config;
        auto status = config.Validate();
        ASSERT_FALSE(status.ok()) << c.error;
        EXPECT_EQ(status.error().text(), c.error);
        EXPECT_EQ(config, before) << "a failed check changes nothing";
    }

    // With the required values present, the same call succeeds and writes defaults into the object
    // itself, here for the two emptied fields.
    ClientConfig config = fullConfig();
    config.LocalSocks5.clear();
    config.Reality.Fingerprint.clear();
    ASSERT_TRUE(config.Validate().ok());
    EXPECT_EQ(config.LocalSocks5, "127.0.0.1:1080");
    EXPECT_EQ(config.Reality.Fingerprint, "chrome");
}

TEST(ClientConfigValidate, ServerNamesAloneAreNotEnough) {
    // The input lacks only the single serverName. The list beside it does not stand in for it, so
    // validation still fails.
    auto parsed = ParseYAML("server: s:443\nuserId: u\nreality:\n    publicKey: k\n    serverNames: [a, b]\n");
    ASSERT_TRUE(parsed.ok());
    auto status = parsed->Validate();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), "reality server name is required");
}

TEST(LogConfig, LevelDefaultsToInfo) {
    EXPECT_EQ(LogConfig{}.GetLogLevel(), "info");
    // The braces fill the fields in declaration order, level first and then file. A level that is
    // set is returned unchanged.
    EXPECT_EQ((LogConfig{"debug", ""}).GetLogLevel(), "debug");
}

}  // namespace
}  // namespace fernway::config
