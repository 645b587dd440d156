// Sign-in, sign-up and token refresh.
#include <algorithm>

#include "api.h"
#include "base/log.h"
#include "envelope.h"
#include "password_hash.h"
#include "random_text.h"

namespace fernway::backend {
namespace {

constexpr std::size_t kMaxUsername = 64;
constexpr std::size_t kMaxPassword = 1024;
constexpr std::size_t kMinPassword = 6;
constexpr std::size_t kMaxToken = 128;

constexpr std::string_view kBadCredentials = "Неверное имя пользователя или пароль";
constexpr std::string_view kMissingCredentials = "Укажите имя пользователя и пароль";
constexpr std::string_view kBanned = "Аккаунт заблокирован";

// Refuses the space, the control characters and DEL. The cast matters where char is signed: bytes
// of 0x80 and up, as in UTF-8 Cyrillic, would otherwise be negative and fail the comparison. An
// empty name passes, so callers check for that first.
bool isValidUsername(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
}

}  // namespace

ApiResponse Api::login(const Json& body) {
    const std::string username = textField(body, "username", kMaxUsername);
    const std::string password = textField(body, "password", kMaxPassword);
    if (username.empty() || password.empty()) return failure(400, kMissingCredentials);
    const Account* account = findAccount(username);
    // An unknown name costs as much as a wrong password, so timing does not tell names apart.
    static const std::string kDecoy = hashPassword("decoy");
    // The password check has to stand on the left: && skips its right side after a false left one,
    // so testing the account first would skip the hashing for unknown names. The account test is
    // still needed, because the password "decoy" does match the decoy hash.
    const bool matches = verifyPassword(password, account ? account->passwordHash : kDecoy) && account != nullptr;
    if (!matches) return failure(401, kBadCredentials);
    // Comes after the password check, so only someone who knows the password learns of the ban.
    if (account->banned) return failure(403, kBanned);
    return signIn(*account);
}

ApiResponse Api::registerAccount(const Json& body) {
    const std::string invite = textField(body, "invite_code", kMaxToken);
    const std::string username = textField(body, "username", kMaxUsername);
    const std::string password = textField(body, "password", kMaxPassword);
    if (username.empty() || password.empty()) return failure(400, kMissingCredentials);
    if (!isValidUsername(username)) return failure(400, "Имя пользователя не должно содержать пробелов");
    if (password.size() < kMinPassword) return failure(400, "Пароль должен содержать не менее 6 символов");
    auto& codes = settings.inviteCodes;
    const auto code = std::find(codes.begin(), codes.end(), invite);
    // The empty test refuses a blank code even if the configured list contains a blank entry.
    if (invite.empty() || code == codes.end()) return failure(400, "Неверный или уже использованный инвайт-код");
    if (findAccount(username) != nullptr) return failure(409, "Имя пользователя уже занято");

    // The code is spent only once every check has passed, so a sign-up refused for a taken name
    // can be tried again with the same code.
    codes.erase(code);
    settings.accounts.push_back({username, hashPassword(password), randomUuid(), false, ""});
    if (!settingsFile.empty()) {
        // A failed save does not undo the registration: the account works for as long as the
        // process runs. Settings are written whole, so a later save that succeeds stores this
        // account too.
        if (auto saved = saveSettings(settingsFile, settings); !saved)
            base::logf("[Backend] ⚠️ New account kept in memory only: {}", saved.error());
    }
    base::logf("[Backend] Registered account {}", username);
    return signIn(settings.accounts.back());
}

ApiResponse Api::refresh(const Json& body) {
    const std::string token = textField(body, "refresh_token", kMaxToken);
    // Each refresh token is spent by its refresh and replaced: a copy that leaked is good for at
    // most one use, and its use by anyone signs the owner out, which shows the leak.
    const auto found = tokens.find(TokenKind::refresh, token);
    if (found.state == TokenStore::State::unknown) return failure(401, "invalid refresh token");
    if (found.state == TokenStore::State::expired) return failure(401, "refresh token expired");
    const Account* account = findAccountById(found.subject);
    if (account == nullptr) return failure(401, "invalid refresh token");
    // The account is looked up anew at each refresh, so a ban made after sign-in stops the session
    // from being renewed. The new pair is issued only past these checks.
    if (account->banned) return failure(403, kBanned);
    const auto expiresAt = std::chrono::system_clock::now() + settings.accessTtl;
    // replace() is given the old token alone, without a subject or a lifetime; signIn() is where
    // refreshTtl is applied.
    return success({{"token", tokens.issue(TokenKind::access, account->userId, settings.accessTtl)},
                    {"refresh_token", tokens.replace(token)},
                    {"expires_at", rfc3339(expiresAt)}});
}

// Shared by login and registration. It does not look at the ban, so a caller with an existing
// account must do so first, as login() does.
ApiResponse Api::signIn(const Account& account) {
    // Read before the token is issued, so the time spent issuing it is not added to the expiry the
    // client is told.
    const auto expiresAt = std::chrono::system_clock::now() + settings.accessTtl;
    base::OrderedJson fields{{"token", tokens.issue(TokenKind::access, account.userId, settings.accessTtl)},
                             {"refresh_token", tokens.issue(TokenKind::refresh, account.userId, settings.refreshTtl)},
                             {"user_id", account.userId},
                             {"username", account.username},
                             {"expires_at", rfc3339(expiresAt)}};
    // Left out when empty, so clients have to treat the field as optional.
    if (!account.subscriptionWarning.empty()) fields["subscription_warning"] = account.subscriptionWarning;
    return success(fields);
}

}  // namespace fernway::backend
