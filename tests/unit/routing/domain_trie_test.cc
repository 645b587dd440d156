/*
 * Checks how a set of domain suffix rules decides for a name. A table of cases fills a new trie in
 * the order given and asks it one question. The rules on the path from the top-level label down to
 * the full name compete by priority, and a longer one wins only by a strictly higher number;
 * inserting the same domain again replaces its rule.
 */
#include "client/routing/domain_trie.h"

#include <gtest/gtest.h>

namespace fernway::client {
namespace {

struct Rule {
    const char* domain;
    const char* outbound;
    int priority;
};

struct Case {
    const char* name;
    std::vector<Rule> rules;
    const char* query;
    const char* want;  // "" for no match
};

TEST(DomainTrie, PrioritiesAndSuffixes) {
    // With example.com at 60, x.a.example.com stays direct while a.example.com has 60 and turns to
    // block at 61. Having no match counts as lying between -1 and 0, so a rule of priority 0 wins
    // over it and one of -1 does not.
    const Case cases[] = {
        {"suffix matches itself", {{"example.com", "direct", 60}}, "example.com", "direct"},
        {"suffix matches names below it", {{"example.com", "direct", 60}}, "x.y.example.com", "direct"},
        {"not a label boundary", {{"example.com", "direct", 60}}, "badexample.com", ""},
        {"parent of the rule does not match", {{"a.example.com", "block", 60}}, "example.com", ""},
        {"sibling does not match", {{"b.example.com", "block", 60}}, "c.example.com", ""},
        {"leading dot is dropped", {{".ru", "direct", 90}}, "example.ru", "direct"},
        {"equal priority: shorter suffix wins",
         {{"example.com", "direct", 60}, {"a.example.com", "block", 60}},
         "x.a.example.com",
         "direct"},
        {"longer name wins only when strictly higher",
         {{"example.com", "direct", 60}, {"a.example.com", "block", 61}},
         "x.a.example.com",
         "block"},
        {"order of insertion does not matter across nodes",
         {{"a.example.com", "block", 61}, {"example.com", "direct", 60}},
         "a.example.com",
         "block"},
        {"same domain: last insertion wins whatever the priority",
         {{"example.com", "block", 90}, {"example.com", "direct", 10}},
         "example.com",
         "direct"},
        {"negative priority never wins", {{"example.com", "block", -1}}, "example.com", ""},
        {"priority zero wins over nothing", {{"example.com", "block", 0}}, "www.example.com", "block"},
        {"rule case is folded", {{"Example.COM", "direct", 1}}, "www.example.com", "direct"},
        {"empty labels are skipped", {{"a..example.com", "block", 1}}, "x.a.example..com", "block"},
        {"trailing dot in the query", {{"example.com", "direct", 1}}, "www.example.com.", "direct"},
        {"empty rule matches nothing", {{"", "block", 1}}, "example.com", ""},
        {"empty query", {{"example.com", "block", 1}}, "", ""},
    };
    for (const Case& c : cases) {
        // A new trie for each case keeps the rules of earlier rows out of the answer.
        DomainTrie trie;
        for (const Rule& rule : c.rules) trie.insert(rule.domain, rule.outbound, rule.priority);
        EXPECT_EQ(trie.match(c.query), c.want) << c.name;
    }
}

}  // namespace
}  // namespace fernway::client
