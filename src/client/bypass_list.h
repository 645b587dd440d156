// Destinations that are always reached directly, whatever the routing says.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fernway::client {

class BypassList {
public:
    void Set(std::vector<std::string> entries);
    std::vector<std::string> Get() const;

    // A host matches an entry (trimmed, non-empty) when it equals it or ends with "." and the
    // entry. Letter case counts.
    bool shouldBypass(std::string_view host) const;

private:
    mutable std::shared_mutex bypassListMutex;  // guards bypassList
    std::vector<std::string> bypassList;
};

}  // namespace fernway::client
