/*
 * Pins how routing rules are written to JSON and read back. One rule makes the round trip, then
 * tables of texts go through parseRoutingRules, first input it accepts and then input it refuses
 * with an exact error text. parseRoutingRule takes a single object where the list parser takes an
 * array. Reading is lenient about key case, unknown keys and nulls, but strict about value types.
 */
#include "client/routing/routing_rule.h"

#include <gtest/gtest.h>

namespace fernway::client {
namespace {

TEST(RoutingRuleJson, WritesTheKeysInRecordOrder) {
    const RoutingRule rule{"bypass-0", "domain", "intranet.example", "direct", -5, "Bypass: <intranet> & co"};
    // The expected text fixes the key order and the escapes for <, > and &, so reordering the
    // written fields fails here even though the rule would still read back equal.
    EXPECT_EQ(base::marshalJson(routingRuleToJson(rule)),
              R"({"id":"bypass-0","type":"domain","match":"intranet.example","action":"direct","priority":-5,)"
              R"("description":"Bypass: \u003cintranet\u003e \u0026 co"})");
    auto back = parseRoutingRules("[" + base::marshalJson(routingRuleToJson(rule), 2) + "]");
    ASSERT_TRUE(back.ok()) << back.error().text();
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0], rule);
}

TEST(RoutingRuleJson, ReadsLikeTheRulesFile) {
    struct Case {
        const char* text;
        std::vector<RoutingRule> want;
    };
    // A null document gives an empty list, while a null element gives a default rule. When a key
    // repeats, even in another case, the last one wins: "first" then "second" yields "second".
    const Case cases[] = {
        {"null", {}},
        {"[]", {}},
        {R"([{"ID":"a","Type":"ip","MATCH":"10.0.0.0/8","Action":"block","Priority":7}])", {{"a", "ip", "10.0.0.0/8", "block", 7, ""}}},
        {R"([{"id":"a","extra":{"nested":[1,2]},"priority":null,"type":null}])", {{"a", "", "", "", 0, ""}}},
        {R"([{"id":"first","ID":"second"}])", {{"second", "", "", "", 0, ""}}},
        {R"([null,{"priority":-2147483648}])", {{}, {"", "", "", "", -2147483648, ""}}},
    };
    for (const Case& c : cases) {
        auto rules = parseRoutingRules(c.text);
        ASSERT_TRUE(rules.ok()) << c.text << ": " << rules.error().text();
        EXPECT_EQ(*rules, c.want) << c.text;
    }
}

TEST(RoutingRuleJson, RefusesWhatDoesNotFit) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The rule number in an error counts from 0, so a bad second element is rule 1. 2147483648 is
    // one above the largest int and is refused, not wrapped.
    const Case cases[] = {
        {"", "invalid JSON"},
        {"[{]", "invalid JSON"},
        {"{}", "cannot unmarshal object into a list of routing rules"},
        {"[1]", "rule 0: cannot unmarshal number into a routing rule"},
        {R"([{"id":"a"},{"id":5}])", "rule 1: cannot unmarshal number into rule field id of type string"},
        {R"([{"priority":1.5}])", "rule 0: cannot unmarshal 1.5 into rule field priority of type int"},
        {R"([{"priority":2147483648}])", "rule 0: cannot unmarshal 2147483648 into rule field priority of type int"},
        {R"([{"priority":"1"}])", "rule 0: cannot unmarshal \"1\" into rule field priority of type int"},
    };
    for (const Case& c : cases) {
        auto rules = parseRoutingRules(c.text);
        ASSERT_FALSE(rules.ok()) << c.text;
        EXPECT_EQ(rules.error().text(), c.error) << c.text;
    }
    // 17 MiB of blanks. Only the refusal is checked here, not its text.
    EXPECT_FALSE(parseRoutingRules(std::string(17u << 20, ' ')).ok());
}

TEST(RoutingRuleJson, ReadsOneRuleFromThePage) {
    auto rule = parseRoutingRule(R"({"id":"u","type":"keyword","match":"ads","action":"block","priority":3,"description":"d"})");
    ASSERT_TRUE(rule.ok());
    EXPECT_EQ(*rule, (RoutingRule{"u", "keyword", "ads", "block", 3, "d"}));
    EXPECT_FALSE(parseRoutingRule("[]").ok());
}

}  // namespace
}  // namespace fernway::client
