// How a bound operation reads its arguments from the parameter types of the function behind it,
// and what it answers for each kind of result.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/operations/operation_binder.h"

namespace fernway::app {
namespace {

using json = nlohmann::json;

// Gets to JSON through the toJson overload beside it, so an operation returning one covers results
// of a program's own type. File with 42 answers {"receipt": "42"} and is listed as
// ResultKind::Json.
struct Receipt {
    std::string id;
};
json toJson(const Receipt& receipt) { return {{"receipt", receipt.id}}; }

// Not the object the operations are called on: Label reaches it through Desk::shelfOf. The label
// is copied into a string because a string_view owns nothing, and the test reads lastLabel after
// the call's arguments are done with.
struct Shelf {
    std::string lastLabel;
    base::Status label(std::string_view text) {
        lastLabel = std::string(text);
        return {};
    }
};

// The object behind the calls. Its methods differ in what they return (Status, Result, void, plain
// value, reference) and in their parameter types, which is all the binder has to go by.
struct Desk {
    Shelf shelf;
    std::uint64_t pages = 0;
    std::chrono::nanoseconds pause{};

    base::Status fail() { return base::errorf("jammed"); }
    base::Result<int> count(bool twice) const { return twice ? 2 : 1; }
    // The wait arrives as a plain integer counted in nanoseconds, so 250 becomes 250ns. With a
    // void return there is nothing to report, and the call answers null.
    void stack(std::uint64_t n, std::chrono::nanoseconds wait) { pages = n, pause = wait; }
    // A null title arrives as an empty optional and adds nothing. The separating space belongs to
    // the title: "Dr " and "Ann" give "Dr Ann".
    std::string greet(const std::string& name, std::optional<std::string> title) const {
        return title.value_or("") + name;
    }
    Receipt file(std::int64_t number) { return {std::to_string(number)}; }
    // Has to return a reference: with a copy, label would write to a temporary and
    // desk.shelf.lastLabel would stay empty.
    Shelf& shelfOf() { return shelf; }
};

std::string describe(const json& anything) { return anything.dump(); }
// The Desk parameter is filled with the object the call is made on and is not counted as an
// argument, so Open has arity 1. JsonObject narrows its one argument to a JSON object.
base::Result<json> openDesk(Desk& desk, JsonObject options) { return json{{"pages", desk.pages}, {"options", options.value}}; }

// Built at compile time from the functions' types. The first two tests compare entries by
// position, so a new entry needs a row at the same place in both of their tables.
constexpr std::array kDesk = {
    bindOperation<Desk, &Desk::fail>("Fail"),
    bindOperation<Desk, &Desk::count>("Count"),
    bindOperation<Desk, &Desk::stack>("Stack"),
    bindOperation<Desk, &Desk::greet>("Greet"),
    bindOperation<Desk, &Desk::file>("File"),
    bindOperation<Desk, &Shelf::label, &Desk::shelfOf>("Label"),
    bindOperation<Desk, describe>("Describe"),
    bindOperation<Desk, openDesk>("Open"),
    bindOperation<Desk, [] { return 7; }>("Seven"),
};

TEST(OperationBinder, TheArgumentCountComesFromTheSignature) {
    const std::pair<std::string_view, std::size_t> expected[] = {
        {"Fail", 0}, {"Count", 1}, {"Stack", 2}, {"Greet", 2}, {"File", 1},
        {"Label", 1}, {"Describe", 1}, {"Open", 1}, {"Seven", 0},
    };
    // Must stop the test on a mismatch, because the loop indexes both tables with one counter.
    ASSERT_EQ(std::size(expected), kDesk.size());
    for (std::size_t i = 0; i < kDesk.size(); ++i) {
        EXPECT_EQ(kDesk[i].name, expected[i].first);
        EXPECT_EQ(kDesk[i].arity, expected[i].second) << expected[i].first;
    }
}

TEST(OperationBinder, TheKindsOfArgumentsAndAnswerComeFromTheSignature) {
    using enum ValueKind;
    struct Case {
        std::string_view name;
        // The second field of an ArgumentKind marks an argument that may be null: Greet's title is
        // {String, true}, while its name is {String}.
        std::vector<ArgumentKind> arguments;
        ResultKind result;
    };
    const Case expected[] = {
        {"Fail", {}, ResultKind::None},
        {"Count", {{Boolean}}, ResultKind::Integer},
        {"Stack", {{Integer}, {Duration}}, ResultKind::None},
        {"Greet", {{String}, {String, true}}, ResultKind::String},
        {"File", {{Integer}}, ResultKind::Json},
        {"Label", {{String}}, ResultKind::None},
        {"Describe", {{Json}}, ResultKind::String},
        {"Open", {{Object}}, ResultKind::Json},
        {"Seven", {}, ResultKind::Integer},
    };
    ASSERT_EQ(std::size(expected), kDesk.size());
    for (std::size_t i = 0; i < kDesk.size(); ++i) {
        EXPECT_EQ(kDesk[i].name, expected[i].name);
        EXPECT_EQ(std::vector(kDesk[i].arguments.begin(), kDesk[i].arguments.end()), expected[i].arguments)
            << expected[i].name;
        EXPECT_EQ(kDesk[i].result, expected[i].result) << expected[i].name;
    }
}

// Checks run in a fixed order: the operation's name, the arguments being an array, their count,
// then each argument from the left. An error from the function itself comes last and is passed on
// unchanged, as "jammed" is.
TEST(OperationBinder, MalformedCallsNameTheFirstArgumentThatDoesNotFit) {
    struct Case {
        const char* op;
        json args;
        const char* error;
    };
    // Stack with [true, "0"] has two bad arguments and reports the first. File takes a signed
    // 64-bit number, so 2^63, one more than the largest such value, is refused although it is a
    // non-negative integer.
    const Case cases[] = {
        {"Missing", json::array(), "unknown operation \"Missing\""},
        {"Count", json::object(), "Count: arguments must be an array"},
        {"Count", json::array(), "Count: expects 1 argument, got 0"},
        {"Stack", json::array({1}), "Stack: expects 2 arguments, got 1"},
        {"Fail", json::array({1}), "Fail: expects 0 arguments, got 1"},
        {"Count", json::array({"yes"}), "argument 1 must be a boolean, not a string"},
        {"Stack", json::array({-1, 0}), "argument 1 must be a non-negative integer, not a number"},
        {"Stack", json::array({1.5, 0}), "argument 1 must be a non-negative integer, not a number"},
        {"Stack", json::array({1, "0"}), "argument 2 must be a non-negative integer, not a string"},
        {"Stack", json::array({true, "0"}), "argument 1 must be a non-negative integer, not a boolean"},
        {"File", json::array({std::uint64_t{1} << 63}), "argument 1 must be a non-negative integer, not a number"},
        {"Greet", json::array({nullptr, nullptr}), "argument 1 must be a string, not null"},
        {"Greet", json::array({"Ann", 3}), "argument 2 must be a string, not a number"},
        {"Label", json::array({json::array()}), "argument 1 must be a string, not an array"},
        {"Open", json::array({"{}"}), "argument 1 must be an object, not a string"},
        {"Fail", json::array(), "jammed"},
    };
    Desk desk;
    for (const auto& c : cases) {
        auto result = callOperation(kDesk, desk, c.op, c.args);
        ASSERT_FALSE(result.ok()) << c.op << " " << c.args;
        EXPECT_EQ(result.error().text(), c.error) << c.op << " " << c.args;
    }
}

TEST(OperationBinder, AnswersFollowTheResultType) {
    struct Case {
        const char* op;
        json args;
        json answer;
    };
    // The order matters, since the calls share one Desk: Stack sets pages to 3, and Open further
    // down expects to read that 3. Success without a value, from void or from Status, is answered
    // with null.
    const Case cases[] = {
        {"Count", json::array({true}), 2},
        {"Stack", json::array({3, 250}), nullptr},
        {"Greet", json::array({"Ann", nullptr}), "Ann"},
        {"Greet", json::array({"Ann", "Dr "}), "Dr Ann"},
        {"File", json::array({42}), {{"receipt", "42"}}},
        {"Label", json::array({"top"}), nullptr},
        {"Describe", json::array({json::array({1, nullptr})}), "[1,null]"},
        {"Open", json::array({json::object({{"mtu", 1400}})}), {{"pages", 3}, {"options", {{"mtu", 1400}}}}},
        {"Seven", json::array(), 7},
    };
    Desk desk;
    for (const auto& c : cases) {
        auto result = callOperation(kDesk, desk, c.op, c.args);
        ASSERT_TRUE(result.ok()) << c.op << ": " << result.error().text();
        EXPECT_EQ(*result, c.answer) << c.op;
    }
    // These two calls answer null, so their effect can be seen only on the Desk itself.
    EXPECT_EQ(desk.pause, std::chrono::nanoseconds(250));
    EXPECT_EQ(desk.shelf.lastLabel, "top");
}

}  // namespace
}  // namespace fernway::app
