/*
 * Fixes how call messages turn from JSON text into an operation with arguments, and how JSON
 * values turn back into text. decodeBridgeMessage reads a whole message with op and args, while
 * decodeCallArgs reads an argument array alone. Both report bad input as an error whose prefix
 * tells which of them refused it. jsonText covers the way out and has to cope with strings that
 * are not valid UTF-8.
 */
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fernway::shell {
namespace {

using nlohmann::json;

TEST(BridgeMessage, DecodesOperationAndArguments) {
    const auto request = decodeBridgeMessage(R"({"op": "Connect", "args": [{"server": "a"}, 3]})");
    ASSERT_TRUE(request.ok()) << request.error().text();
    EXPECT_EQ(request->operation, "Connect");
    EXPECT_EQ(request->args, json::parse(R"([{"server": "a"}, 3])"));

    // args may be left out and then reads as an empty array, so code using the request need not
    // treat a missing list apart.
    const auto noArgs = decodeBridgeMessage(R"({"op": "GetStatus"})");
    ASSERT_TRUE(noArgs.ok());
    EXPECT_EQ(noArgs->args, json::array());
}

TEST(BridgeMessage, RefusesMalformedMessages) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The last two texts pin the order of checks. 65 nested arrays are valid JSON but no object,
    // and the depth is what gets reported. 1048577 blanks are not JSON either, yet the size error
    // comes first.
    const std::vector<Case> cases = {
        {"", "invalid bridge call: message is not valid JSON"},
        {"{not json", "invalid bridge call: message is not valid JSON"},
        {"[1, 2]", "invalid bridge call: not an object"},
        {R"("GetStatus")", "invalid bridge call: not an object"},
        {R"({"args": []})", "invalid bridge call: op is not a string"},
        {R"({"op": 7, "args": []})", "invalid bridge call: op is not a string"},
        {R"({"op": "Ping", "args": "x"})", "invalid bridge call: args is not an array"},
        {R"({"op": "Ping", "args": {"0": 1}})", "invalid bridge call: args is not an array"},
        {std::string(65, '[') + std::string(65, ']'), "invalid bridge call: message nested deeper than 64 levels"},
        {std::string(kMaxBridgeMessage + 1, ' '), "invalid bridge call: message too large: 1048577 bytes"},
    };
    for (const auto& c : cases) {
        const auto request = decodeBridgeMessage(c.text);
        // Only the first 40 characters are printed, as one of the texts is larger than 1 MiB.
        ASSERT_FALSE(request.ok()) << c.text.substr(0, 40);
        EXPECT_EQ(request.error().text(), c.error) << c.text.substr(0, 40);
    }
}

TEST(BridgeMessage, CountsNestingOutsideStringsOnly) {
    // 200 brackets would break the limit of 64 if they counted, but inside a string they are plain
    // characters.
    const std::string deepInString = R"({"op": "Echo", "args": [")" + std::string(200, '[') + R"("]})";
    EXPECT_TRUE(decodeBridgeMessage(deepInString).ok());
    const std::string escapedQuote = R"({"op": "Echo", "args": ["\"[[[["]})";
    EXPECT_TRUE(decodeBridgeMessage(escapedQuote).ok());
    // The outer object is one level and the 63 arrays bring it to exactly 64, the deepest nesting
    // still accepted.
    const std::string atLimit = R"({"op": "Echo", "args": )" + std::string(63, '[') + std::string(63, ']') + "}";
    EXPECT_TRUE(decodeBridgeMessage(atLimit).ok());
}

TEST(CallArgs, DecodesAnArrayOrNothing) {
    // Empty text means no arguments here, whereas decodeBridgeMessage refuses an empty message.
    EXPECT_EQ(*decodeCallArgs(""), json::array());
    EXPECT_EQ(*decodeCallArgs(R"([1, "a"])"), json::parse(R"([1, "a"])"));
    EXPECT_EQ(decodeCallArgs(R"({"a": 1})").error().text(), "invalid call arguments: not a JSON array");
    EXPECT_EQ(decodeCallArgs("[1,").error().text(), "invalid call arguments: message is not valid JSON");
}

TEST(JsonText, ReplacesInvalidUtf8InsteadOfFailing) {
    EXPECT_EQ(jsonText(json::parse(R"({"a": [1, "Выход"]})")), R"({"a":[1,"Выход"]})");
    // The byte 0xFF cannot occur in UTF-8 and comes out as U+FFFD, the bytes EF BF BD. The
    // literals are split before "b" because a hex escape would otherwise take it as another digit.
    EXPECT_EQ(jsonText(json(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace fernway::shell
