/*
 * Turns the first bytes of a connection into one VLESS request, whichever of two forms they take.
 * Each call starts again from the first byte: too few bytes give an empty optional, and the caller
 * can try again with a longer buffer. Seventeen bytes decide the form; a packet is then tried
 * against the users' keys, checked for time and noted in the replay cache. That cache is the only
 * state kept between calls, and an incomplete opening never touches it.
 */
#include "opening.h"

#include <algorithm>

#include "zaduza/packet.h"

namespace fernway::server {
namespace {

constexpr std::size_t kVlessIdentityEnd = 1 + 16;

bool opensAsVless(std::span<const std::uint8_t, kVlessIdentityEnd> bytes, const std::vector<crypto::UUID>& users) {
    if (bytes[0] != 0) return false;
    crypto::UUID::Bytes16 id;
    std::copy(bytes.begin() + 1, bytes.end(), id.begin());
    return std::find(users.begin(), users.end(), crypto::UUID(id)) != users.end();
}

// The request of a packet whose tag verified: its time checked, its salt used up.
base::Result<vless::ParsedRequest> acceptPacket(const zaduza::Request& request, const crypto::UUID& user,
                                                std::span<const std::uint8_t> packet, ReplayCache& replays,
                                                std::int64_t now) {
    if (request.Magic != zaduza::kMagic) return base::errorf("bad magic {:08x} in a Z-Aduza packet", request.Magic);
    // Both ends count as in time: with a window of 120 and now at 1000, timestamps 880 to 1120
    // pass.
    const std::int64_t window = kTimestampWindow.count();
    // The bounds are computed from the server's clock, so no timestamp the client sends can overflow them.
    if (request.Timestamp < now - window || request.Timestamp > now + window)
        return base::errorf("Z-Aduza timestamp {} is more than {} s from the server's clock {}", request.Timestamp,
                            window, now);
    zaduza::Salt salt;
    std::copy_n(packet.begin(), salt.size(), salt.begin());
    // The salt has to be held until timestamp + window, not now + window: a packet stamped 1100
    // that first came at 1000 still passes the time check at 1220.
    if (auto fresh = replays.remember(salt, request.Timestamp + window, now); !fresh) return fresh.error();

    vless::ParsedRequest parsed;
    parsed.header.UserID = user;
    parsed.header.Command = request.Command;
    parsed.header.Port = request.Port;
    vless::SetDestination(parsed.header, request.Address);
    parsed.size = packet.size();
    return parsed;
}

base::Result<std::optional<vless::ParsedRequest>> parsePacket(std::span<const std::uint8_t> bytes,
                                                              const std::vector<crypto::UUID>& users,
                                                              ReplayCache& replays, std::int64_t now) {
    if (bytes.size() < zaduza::kPrefixSize) return std::optional<vless::ParsedRequest>();
    const std::size_t sealed = zaduza::SealedLength(bytes.first<zaduza::kPrefixSize>());
    // The length is judged before more bytes are awaited, so one out of range fails at once
    // instead of leaving the connection waiting for a packet that never comes.
    if (sealed < zaduza::kMinSealedLength || sealed > zaduza::kMaxSealedLength)
        return base::errorf("neither a VLESS request of a known user nor a Z-Aduza packet");
    if (bytes.size() < zaduza::kPrefixSize + sealed) return std::optional<vless::ParsedRequest>();
    const auto packet = bytes.first(zaduza::kPrefixSize + sealed);
    // Keys are tried in turn, and the one that opens the packet tells whose it is. From then on
    // the result is final: a stale time or a used salt is an error, not a reason to try the next
    // user.
    for (const auto& user : users) {
        auto request = zaduza::DecryptRequest(user.String(), packet);
        if (!request) continue;
        auto accepted = acceptPacket(*request, user, packet, replays, now);
        if (!accepted) return accepted.error();
        return std::optional(std::move(*accepted));
    }
    return base::errorf("a Z-Aduza packet that no known user's key opens");
}

}  // namespace

base::Result<std::optional<vless::ParsedRequest>> parseOpening(std::span<const std::uint8_t> bytes,
                                                               const std::vector<crypto::UUID>& users,
                                                               ReplayCache& replays, std::int64_t now) {
    if (bytes.size() < kVlessIdentityEnd) return std::optional<vless::ParsedRequest>();
    if (opensAsVless(bytes.first<kVlessIdentityEnd>(), users)) return vless::ParseRequestHeader(bytes);
    return parsePacket(bytes, users, replays, now);
}

base::Result<std::optional<vless::ParsedRequest>> parseOpening(std::span<const std::uint8_t> bytes,
                                                               const std::vector<crypto::UUID>& users) {
    // Static, so that a salt used on one connection is still known on the next; a cache made per
    // call would forget it.
    static ReplayCache replays;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return parseOpening(bytes, users, replays, now.count());
}

}  // namespace fernway::server
