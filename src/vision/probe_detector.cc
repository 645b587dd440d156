/*
 * Counts oddly shaped frames and turns too many into a timed block. Both calls lock exclusively,
 * because even IsBlocked() may change state.
 */
#include "vision/probe_detector.h"

#include <mutex>

namespace fernway::vision {

bool ProbeDetector::suspicious(std::uint16_t dataLength, std::uint16_t paddingLength) {
    // Ten data bytes allow 20 bytes of padding but not 21.
    return paddingLength > 2 * dataLength || (dataLength == 0 && paddingLength > 100);
}

bool ProbeDetector::AnalyzeChunk(std::uint16_t dataLength, std::uint16_t paddingLength) {
    std::unique_lock lock(mu);
    const auto at = now();
    // A quiet minute forgives the count, whether or not frames came in it.
    if (lastProbeTime && at - *lastProbeTime > std::chrono::seconds(60)) suspiciousPatterns = 0;
    if (!suspicious(dataLength, paddingLength)) return false;
    ++suspiciousPatterns;
    lastProbeTime = at;
    // With a limit of 10 the eleventh suspicious frame blocks, and further ones push the end of
    // the block back.
    if (suspiciousPatterns <= maxPatternsPerMinute) return false;
    blocked = true;
    blockUntil = at + blockDuration;
    return true;
}

bool ProbeDetector::IsBlocked() {
    std::unique_lock lock(mu);
    if (blocked && now() > blockUntil) blocked = false;
    return blocked;
}

}  // namespace fernway::vision
