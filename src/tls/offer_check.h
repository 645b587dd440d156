// Whether the server's choices were among what our hello offered.
#pragma once

#include <algorithm>
#include <vector>

namespace fernway::tls {

template <class T, class V>
bool contains(const std::vector<T>& list, const V& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace fernway::tls
