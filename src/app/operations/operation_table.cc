/*
 * Runs an operation picked by its name, or lists the names of the rows that were added.
 */
#include "app/operations/operation_table.h"

#include <algorithm>

#include "base/text.h"

namespace fernway::app {

base::Result<nlohmann::json> OperationsByName::call(std::string_view name, const nlohmann::json& args) const {
    // The search goes in the order of adding, so of two rows with one name only the first is ever
    // run.
    const auto found = std::ranges::find(entries, name, &Entry::name);
    if (found == entries.end()) return base::errorf("unknown operation {}", base::quoted(name));
    if (auto checked = checkArguments(name, found->arity, args); !checked) return checked.error();
    return found->run(args);
}

std::vector<std::string> OperationsByName::names() const {
    std::vector<std::string> all;
    for (const auto& entry : entries) all.emplace_back(entry.name);
    return all;
}

}  // namespace fernway::app
