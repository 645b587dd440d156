// Watches the peer's frames for shapes a genuine peer does not send (more padding than twice the
// data, padding alone): too many within a minute of one another block writing for five minutes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>

namespace fernway::vision {

class ProbeDetector {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ProbeDetector(Clock clock = [] { return std::chrono::steady_clock::now(); }) : now(std::move(clock)) {}

    // Whether this frame's shape was one too many: the detector is now blocked. Chunk numbers
    // are not judged here: the reader already refuses any number out of turn, and a genuine
    // peer's numbers pass any fixed bound on a long connection.
    bool AnalyzeChunk(std::uint16_t dataLength, std::uint16_t paddingLength);
    // Blocked until five minutes after it became so.
    bool IsBlocked();

    static bool suspicious(std::uint16_t dataLength, std::uint16_t paddingLength);

private:
    Clock now;
    std::shared_mutex mu;
    int suspiciousPatterns = 0;
    std::optional<std::chrono::steady_clock::time_point> lastProbeTime;
    int maxPatternsPerMinute = 10;
    std::chrono::minutes blockDuration{5};
    bool blocked = false;
    std::chrono::steady_clock::time_point blockUntil;
};

}  // namespace fernway::vision
