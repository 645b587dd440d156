/*
 * Stores outbounds in a tree of labels and finds them by walking a name from its last label to its
 * first. insert and match share forEachLabelFromTop, so both split names the same way.
 */
#include "client/routing/domain_trie.h"

#include "base/text.h"

namespace fernway::client {
namespace {

// Calls visit(label) for each non-empty label from the last to the first; stops when it returns false.
template <typename Visit>
void forEachLabelFromTop(std::string_view domain, Visit&& visit) {
    std::size_t end = domain.size();
    while (true) {
        // rfind includes its start position, so end - 1 steps past the dot just handled; "a..b"
        // yields b, then a, and an empty name yields nothing.
        const std::size_t dot = domain.rfind('.', end == 0 ? 0 : end - 1);
        const std::size_t start = (dot == std::string_view::npos || end == 0) ? 0 : dot + 1;
        if (end > start && !visit(domain.substr(start, end - start))) return;
        if (dot == std::string_view::npos || end == 0) return;
        end = dot;
    }
}

}  // namespace

void DomainTrie::insert(std::string_view domain, std::string_view outbound, int priority) {
    if (domain.starts_with('.')) domain.remove_prefix(1);
    const std::string lower = base::toLower(domain);
    DomainTrieNode* node = &root;
    forEachLabelFromTop(lower, [&](std::string_view label) {
        auto& child = node->children[std::string(label)];
        if (!child) child = std::make_unique<DomainTrieNode>();
        node = child.get();
        return true;
    });
    if (node == &root) return;  // no label: nothing can match it
    node->outbound = outbound;
    node->priority = priority;
}

// The result views a string inside the trie, so it must be used or copied before the trie changes.
std::string_view DomainTrie::match(std::string_view domain) const {
    const DomainTrieNode* node = &root;
    std::string_view best;
    int bestPriority = -1;
    forEachLabelFromTop(domain, [&](std::string_view label) {
        const auto child = node->children.find(label);
        if (child == node->children.end()) return false;
        node = child->second.get();
        if (!node->outbound.empty() && node->priority > bestPriority) {
            best = node->outbound;
            bestPriority = node->priority;
        }
        return true;
    });
    return best;
}

}  // namespace fernway::client
