// The page's operations by name, gathered from the controllers that own them. Each controller
// keeps its rows beside its code (bound with bindOperation, operation_binder.h); the table only
// finds a row, checks the call's shape and runs it on its controller.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/operations/operation_binder.h"
#include "base/error.h"

namespace fernway::app {

// An operation's name and the kinds of its arguments and of its answer.
struct OperationInfo {
    std::string name;
    std::vector<ArgumentKind> arguments;
    ResultKind result;
};

class OperationsByName {
public:
    template <class Controller, std::size_t N>
    void add(std::span<const Operation<Controller>, N> rows, Controller& controller) {
        for (const auto& row : rows)
            entries.push_back({row.name, row.arity, [&controller, run = row.run](const nlohmann::json& args) {
                                   return run(controller, args);
                               }});
    }

    // Fails with "unknown operation %q", or when `args` is not an array of the row's length.
    base::Result<nlohmann::json> call(std::string_view name, const nlohmann::json& args) const;
    std::vector<std::string> names() const;

private:
    struct Entry {
        std::string_view name;
        std::size_t arity;
        std::function<base::Result<nlohmann::json>(const nlohmann::json&)> run;
    };
    std::vector<Entry> entries;
};

// What a controller's rows say about themselves, for checking the page's bridge against them.
template <class Controller, std::size_t N>
void describe(std::span<const Operation<Controller>, N> rows, std::vector<OperationInfo>& out) {
    for (const auto& row : rows)
        out.push_back({std::string(row.name), {row.arguments.begin(), row.arguments.end()}, row.result});
}

}  // namespace fernway::app
