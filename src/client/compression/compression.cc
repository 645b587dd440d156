/*
 * Holds a session's compression settings, running totals and the server's latest announcement
 * behind one shared mutex. Compress asks ShouldCompress, copies method and level under a brief
 * lock, deflates with no lock held, and locks again to add to the totals when the result is
 * smaller. Decompress stands apart: it reads no settings and picks the format from the leading
 * bytes.
 */
#include "client/compression/compression.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "client/compression/inflate.h"

namespace fernway::client {
namespace {

constexpr std::array<std::string_view, 17> kCompressedTypes = {
    "image/jpeg",      "image/png",        "image/gif",          "image/webp",
    "video/mp4",       "video/webm",       "video/avi",          "audio/mpeg",
    "audio/ogg",       "audio/wav",        "application/zip",    "application/gzip",
    "application/x-gzip", "application/x-compress", "application/x-compressed", "application/pdf",
    "application/x-rar-compressed"};

// gzip, zip, PNG, JPEG.
constexpr std::array<std::array<std::uint8_t, 2>, 4> kCompressedMagic = {{{0x1F, 0x8B}, {0x50, 0x4B}, {0x89, 0x50}, {0xFF, 0xD8}}};

// The type is searched for inside contentType, so text after it does not matter. An empty
// contentType matches nothing and leaves the decision to the first two bytes; data shorter than
// that counts as not compressed.
bool alreadyCompressed(std::span<const std::uint8_t> data, std::string_view contentType) {
    for (auto type : kCompressedTypes)
        if (contentType.find(type) != std::string_view::npos) return true;
    if (data.size() < 2) return false;
    return std::ranges::any_of(kCompressedMagic, [&](const auto& magic) { return data[0] == magic[0] && data[1] == magic[1]; });
}

}  // namespace

std::string_view serverSupportText(ServerSupport support) {
    switch (support) {
        case ServerSupport::announced: return "supported";
        case ServerSupport::notAnnounced: return "not_supported";
        case ServerSupport::unknown: break;
    }
    return "unknown";
}

void Compression::Enable() {
    std::unique_lock lock(mu);
    enabled = true;
    base::logf("[Compression] ✅ Traffic compression enabled (method: {}, level: {})", method, level);
}

void Compression::Disable() {
    std::unique_lock lock(mu);
    enabled = false;
    base::logf("[Compression] Traffic compression disabled");
}

base::Status Compression::SetLevel(int newLevel) {
    // Refused before the lock, so a bad value leaves the old level in force. zlib itself would
    // also accept 0, which stores without compressing, and -1, its default.
    if (newLevel < 1 || newLevel > 9) return base::errorf("compression level must be between 1 and 9");
    std::unique_lock lock(mu);
    level = newLevel;
    base::logf("[Compression] Compression level set to {}", level);
    return {};
}

base::Status Compression::SetMethod(std::string_view newMethod) {
    std::string lower(newMethod);
    // tolower is undefined for a negative char, hence the unsigned char parameter. "GZip" is
    // stored as "gzip", the spelling ShouldCompress and Compress compare with.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower != "gzip" && lower != "zlib" && lower != "none")
        return base::errorf("compression method must be 'gzip', 'zlib', or 'none'");
    std::unique_lock lock(mu);
    method = std::move(lower);
    base::logf("[Compression] Compression method set to {}", method);
    return {};
}

void Compression::SetMinSize(int bytes) {
    std::unique_lock lock(mu);
    minSize = bytes;
    base::logf("[Compression] Minimum size for compression set to {} bytes", minSize);
}

bool Compression::ShouldCompress(std::span<const std::uint8_t> data, std::string_view contentType) const {
    std::shared_lock lock(mu);
    if (!enabled || method == "none") return false;
    // Compared as signed: converted to unsigned, a negative minSize would turn huge and block
    // everything, whereas here zero or less lets every length through. At 512, 511 bytes are left
    // alone and 512 go on to the next check.
    if (static_cast<std::int64_t>(data.size()) < minSize) return false;
    return !alreadyCompressed(data, contentType);
}

base::Result<std::vector<std::uint8_t>> Compression::Compress(std::span<const std::uint8_t> data) {
    const auto unchanged = [data] { return std::vector<std::uint8_t>(data.begin(), data.end()); };
    // Called before this method takes the lock, because a thread may not lock a std::shared_mutex
    // it already holds.
    if (!ShouldCompress(data, {})) return unchanged();
    std::optional<InflateFormat> format;
    int chosenLevel = 0;
    {
        std::shared_lock lock(mu);
        if (method == "gzip") format = InflateFormat::gzip;
        else if (method == "zlib") format = InflateFormat::zlib;
        chosenLevel = level;
    }
    // Another thread can switch the method to "none" between the two locks; format is then empty
    // and the data is returned as it came.
    if (!format) return unchanged();
    auto out = deflateWhole(data, chosenLevel, *format);
    if (!out) return base::wrapf(out.error(), "compression failed");
    // Only chunks that shrank are counted, so the ratio leaves out data returned unchanged: a
    // first chunk of 1000 bytes deflated to 300 gives 0.3.
    if (out->size() >= data.size()) return unchanged();
    std::unique_lock lock(mu);
    bytesUncompressed += data.size();
    bytesCompressed += out->size();
    compressionRatio = static_cast<double>(bytesCompressed) / static_cast<double>(bytesUncompressed);
    return out;
}

base::Result<std::vector<std::uint8_t>> Compression::Decompress(std::span<const std::uint8_t> data, std::size_t limit) {
    if (data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B) return inflateWhole(data, InflateFormat::gzip, limit);
    if (data.size() >= 2 && data[0] == 0x78) return inflateWhole(data, InflateFormat::zlib, limit);
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

bool Compression::IsEnabled() const {
    std::shared_lock lock(mu);
    return enabled;
}

CompressionStats Compression::GetStats() const {
    std::shared_lock lock(mu);
    CompressionStats s;
    s.enabled = enabled;
    s.method = method;
    s.level = level;
    s.minSize = minSize;
    s.bytesCompressed = bytesCompressed;
    s.bytesUncompressed = bytesUncompressed;
    s.compressionRatio = compressionRatio;
    // After 1000 bytes became 300, this is 700 and the percentage below is 70.
    s.spaceSaved = static_cast<std::int64_t>(bytesUncompressed) - static_cast<std::int64_t>(bytesCompressed);
    s.spaceSavedPercent = (1 - compressionRatio) * 100;
    s.serverSupport = support;
    s.bytesSentUnsupported = bytesSentUnsupported;
    return s;
}

ServerSupport Compression::serverSupport() const {
    std::shared_lock lock(mu);
    return support;
}

void Compression::noteServerSupport(bool announced) {
    std::unique_lock lock(mu);
    const auto heard = announced ? ServerSupport::announced : ServerSupport::notAnnounced;
    // A repeated answer returns here unlogged; a differing one replaces what was stored. The
    // exclusive lock covers comparison and write together, so two threads bringing the same news
    // log it once.
    if (support == heard) return;
    support = heard;
    base::logf("[Compression] Server {} compressed chunks", announced ? "decodes" : "does not decode");
}

void Compression::noteSentUnsupported(std::size_t bytes) {
    std::unique_lock lock(mu);
    bytesSentUnsupported += bytes;
}

}  // namespace fernway::client
