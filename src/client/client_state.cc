/*
 * Keeps a session's changeable settings and its byte totals behind two separate mutexes. Setters
 * replace one value under the lock and readers get copies, so a result already handed out does not
 * change when a later setter runs.
 */
#include "client/client_state.h"

namespace fernway::client {

void TunnelSettings::setMultihop(std::optional<vless::MultihopInfo> info) {
    std::lock_guard lock(settingsMutex);
    multihopInfo = std::move(info);
}

void TunnelSettings::setMimicryProfile(std::string mimicry) {
    std::lock_guard lock(settingsMutex);
    profile = std::move(mimicry);
}

std::string TunnelSettings::mimicryProfile() const {
    std::lock_guard lock(settingsMutex);
    return profile;
}

void TunnelSettings::setParanoid(bool enabled) {
    std::lock_guard lock(settingsMutex);
    paranoidMode = enabled;
}

bool TunnelSettings::paranoid() const {
    std::lock_guard lock(settingsMutex);
    return paranoidMode;
}

// Both copies are made under one lock, so no setter can run between them; the paranoid flag is not
// part of the result.
TunnelSettings::Snapshot TunnelSettings::snapshot() const {
    std::lock_guard lock(settingsMutex);
    return {multihopInfo, profile};
}

void TrafficTotals::add(std::uint64_t sent, std::uint64_t received) {
    std::unique_lock lock(statsMu);
    totalBytesSent += sent;
    totalBytesRecv += received;
}

std::pair<std::uint64_t, std::uint64_t> TrafficTotals::get() const {
    std::shared_lock lock(statsMu);
    return {totalBytesSent, totalBytesRecv};
}

}  // namespace fernway::client
