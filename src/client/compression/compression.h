// Payload compression of upward chunks, per chunk with gzip or zlib, skipping data that is
// already compressed, with running totals for the page. One instance serves every connection of
// a session, so it locks for itself; a chunk is compressed outside the lock.
//
// The far end has to undo what this produces, so the relay only sends compressed chunks to a
// server that announced it decodes them (see chunk_framing.h); the session remembers what its
// server announced, and the totals tell how many bytes went out unchanged for want of it.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/compression/compressor.h"

namespace fernway::client {

std::string_view serverSupportText(ServerSupport support);

struct CompressionStats {
    bool enabled = false;
    std::string method;
    int level = 0;
    int minSize = 0;
    std::uint64_t bytesCompressed = 0;
    std::uint64_t bytesUncompressed = 0;
    double compressionRatio = 0;
    std::int64_t spaceSaved = 0;
    double spaceSavedPercent = 0;
    ServerSupport serverSupport = ServerSupport::unknown;
    // Bytes written while compression was on to a connection whose server cannot decode it.
    std::uint64_t bytesSentUnsupported = 0;
};

class Compression final : public Compressor {
public:
    void Enable();
    void Disable();
    base::Status SetLevel(int newLevel);
    base::Status SetMethod(std::string_view newMethod);
    void SetMinSize(int bytes);

    // `contentType` may be empty: then only the leading bytes tell compressed data.
    bool ShouldCompress(std::span<const std::uint8_t> data, std::string_view contentType) const;
    // The chunk unchanged when it should not or does not shrink; an encoder error comes with it.
    base::Result<std::vector<std::uint8_t>> Compress(std::span<const std::uint8_t> data) override;
    // A gzip member or zlib stream inflated whole (at most `limit` bytes out); anything else unchanged.
    static base::Result<std::vector<std::uint8_t>> Decompress(std::span<const std::uint8_t> data,
                                                             std::size_t limit = kDecompressLimit);

    bool IsEnabled() const override;
    CompressionStats GetStats() const;

    ServerSupport serverSupport() const override;
    void noteServerSupport(bool announced) override;
    void noteSentUnsupported(std::size_t bytes) override;

    static constexpr std::size_t kDecompressLimit = 64 << 20;

private:
    mutable std::shared_mutex mu;
    bool enabled = false;
    int level = 6;
    std::string method = "gzip";
    int minSize = 512;
    std::uint64_t bytesCompressed = 0;
    std::uint64_t bytesUncompressed = 0;
    double compressionRatio = 0;
    ServerSupport support = ServerSupport::unknown;
    std::uint64_t bytesSentUnsupported = 0;
};

}  // namespace fernway::client
