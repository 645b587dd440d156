/*
 * Issues, looks up and rotates tokens held in one map keyed by the token text. Expiry is judged at
 * lookup, so an entry past its time stays in the map until a sweep, run from issue, drops it.
 */
#include "token_store.h"

#include "random_text.h"

namespace fernway::backend {
namespace {

// How long an expired token still reads as "expired" rather than unknown.
constexpr auto kRememberExpired = std::chrono::hours(24);
constexpr std::size_t kSweepEvery = 1024;

}  // namespace

std::string TokenStore::issue(TokenKind kind, std::string subject, Clock::duration ttl) {
    if (++issuedSinceSweep >= kSweepEvery) forgetLongExpired();
    std::string token = randomHex(32);
    tokens[token] = Entry{kind, std::move(subject), Clock::now() + ttl};
    return token;
}

TokenStore::Lookup TokenStore::find(TokenKind kind, const std::string& token) const {
    const auto it = tokens.find(token);
    return lookup(it == tokens.end() ? nullptr : &it->second, kind);
}

std::string TokenStore::replace(const std::string& token) {
    auto old = tokens.extract(token);
    std::string fresh = randomHex(32);
    // The token must be in the map, since the entry is moved out of the extracted node.
    tokens[fresh] = std::move(old.mapped());
    return fresh;
}

TokenStore::Lookup TokenStore::lookup(const Entry* entry, TokenKind kind) {
    // A token of another kind reads as unknown, so a refresh token cannot pass for an access
    // token.
    if (entry == nullptr || entry->kind != kind) return {};
    return {entry->expiry > Clock::now() ? State::valid : State::expired, entry->subject};
}

void TokenStore::forgetLongExpired() {
    issuedSinceSweep = 0;
    const auto cutoff = Clock::now() - kRememberExpired;
    std::erase_if(tokens, [cutoff](const auto& item) { return item.second.expiry < cutoff; });
}

}  // namespace fernway::backend
