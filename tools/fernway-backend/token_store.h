// Tokens the back end hands out, kept in memory with their expiry: access tokens (bearer),
// refresh tokens and version tokens. A token is 32 random
// bytes in hexadecimal; expired ones are remembered a while so that the answer can say so.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

namespace fernway::backend {

enum class TokenKind { access, refresh, version };

class TokenStore {
public:
    using Clock = std::chrono::steady_clock;

    enum class State { valid, unknown, expired };
    struct Lookup {
        State state = State::unknown;
        std::string subject;  // the user id, or empty for version tokens
    };

    std::string issue(TokenKind kind, std::string subject, Clock::duration ttl);
    Lookup find(TokenKind kind, const std::string& token) const;
    // A new token of the same kind and subject that expires when `token` would have, which from
    // now on is unknown: a refresh token is good for one refresh.
    std::string replace(const std::string& token);

private:
    struct Entry {
        TokenKind kind;
        std::string subject;
        Clock::time_point expiry;
    };
    static Lookup lookup(const Entry* entry, TokenKind kind);
    void forgetLongExpired();

    std::unordered_map<std::string, Entry> tokens;
    std::size_t issuedSinceSweep = 0;
};

}  // namespace fernway::backend
