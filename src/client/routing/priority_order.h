// The one ordering by priority the engine uses, for IP ranges and for the stored rule list.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace fernway::client {

// Highest priority first, by this exchange scheme, which is not a stable sort: for each position,
// every later entry of strictly higher priority is swapped into it. Of overlapping entries at
// equal priority the first in the list wins, so the resulting order must be exactly this one. It
// runs on a compact array of priorities and moves the entries once at the end.
template <class T, class Priority>
void orderByPriority(std::vector<T>& entries, Priority priorityOf) {
    const std::size_t n = entries.size();
    std::vector<std::pair<int, std::size_t>> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = {priorityOf(entries[i]), i};
    for (std::size_t i = 0; i + 1 < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (order[i].first < order[j].first) std::swap(order[i], order[j]);
    std::vector<T> sorted;
    sorted.reserve(n);
    for (const auto& entry : order) sorted.push_back(std::move(entries[entry.second]));
    entries = std::move(sorted);
}

}  // namespace fernway::client
