// What the page reaches through either bridge (the window's message handler or the loopback
// HTTP bridge): the application's operations by name, arguments and results as JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fernway::shell {

class CallTarget {
public:
    virtual ~CallTarget() = default;

    // Runs one operation. `args` is a JSON array (possibly empty). Called on worker threads,
    // many at once; never on the window's UI thread. An error's text is what the page sees as
    // the rejected call's message.
    virtual base::Result<nlohmann::json> Call(std::string_view operation, const nlohmann::json& args) = 0;

    // Every operation name Call accepts, in a stable order.
    virtual std::vector<std::string> OperationNames() const = 0;
};

}  // namespace fernway::shell
