/*
 * Holds the host list behind a shared mutex, so lookups and copies run side by side while a
 * replacement excludes them.
 */
#include "client/bypass_list.h"

#include <mutex>

#include "base/log.h"
#include "base/text.h"

namespace fernway::client {
void BypassList::Set(std::vector<std::string> entries) {
    // Taken now because the move below gives the entries away.
    const std::size_t count = entries.size();
    {
        std::unique_lock lock(bypassListMutex);
        bypassList = std::move(entries);
    }
    base::logf("[VPN] Bypass list updated: {} entries", count);
}

std::vector<std::string> BypassList::Get() const {
    std::shared_lock lock(bypassListMutex);
    return bypassList;
}

bool BypassList::shouldBypass(std::string_view host) const {
    std::shared_lock lock(bypassListMutex);
    for (const auto& raw : bypassList) {
        const std::string_view entry = base::trimSpace(raw);
        if (entry.empty()) continue;
        if (host == entry) return true;
        // The dot test stops partial names: "example.com" matches "api.example.com" but not
        // "myexample.com". The size test keeps the index in range.
        if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace fernway::client
