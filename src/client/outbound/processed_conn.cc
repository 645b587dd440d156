#include "client/outbound/processed_conn.h"

#include "base/io_errors.h"
#include "client/compression/chunk_framing.h"
#include "client/obfuscation/obfuscation_skip_list.h"

namespace fernway::client {

ProcessedConn::ProcessedConn(std::shared_ptr<transport::Conn> wrapped, std::shared_ptr<Compressor> compressor,
                             std::shared_ptr<Obfuscator> obfuscator, std::string destination, bool chunkedStream)
    : WrappedConn(std::move(wrapped)),
      compression(std::move(compressor)),
      obfuscation(std::move(obfuscator)),
      destAddr(std::move(destination)),
      chunked(chunkedStream) {}

bool ProcessedConn::obfuscating() const {
    return obfuscation && obfuscation->IsEnabled() && !shouldSkipObfuscationForAddr(destAddr);
}

// Needs a compressor; buildPipeline sets chunked only when there is one.
std::vector<std::uint8_t> ProcessedConn::chunks(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    // Room for one header per piece, rounded up: data of exactly three full pieces reserves four
    // headers and uses three.
    out.reserve(data.size() + (data.size() / kMaxChunkLength + 1) * kChunkHeaderSize);
    while (!data.empty()) {
        const auto piece = data.first(std::min(data.size(), kMaxChunkLength));
        data = data.subspan(piece.size());
        // Compress hands back the piece unchanged when it does not shrink, or on an encoder error.
        auto compressed = compression->Compress(piece);
        // When compression fails, the second span is empty and piece still supplies the original
        // bytes.
        appendChunk(out, piece, compressed ? std::span<const std::uint8_t>(*compressed) : std::span<const std::uint8_t>{});
    }
    return out;
}

base::Status ProcessedConn::checkWritable() {
    std::lock_guard lock(mu);
    if (isWriteClosed) return base::errorf("io: read/write on closed pipe");
    return {};
}

boost::asio::awaitable<base::Result<size_t>> ProcessedConn::Write(std::span<const uint8_t> data) {
    if (data.empty()) co_return size_t{0};
    const bool obfuscated = obfuscating();
    if (!firstWriteDelayed) {
        firstWriteDelayed = true;
        if (obfuscated) co_await obfuscation->AddTimingDelay();
    }
    // Checked after the pause, since the connection may have been closed during it.
    if (auto writable = checkWritable(); !writable) co_return writable.error();
    std::vector<std::uint8_t> framed;
    std::span<const std::uint8_t> out = data;
    if (chunked) {
        framed = chunks(data);
        out = framed;
    } else if (compression && compression->IsEnabled()) {
        // Unframed, the destination would receive the compressed bytes themselves.
        compression->noteSentUnsupported(data.size());
    }
    // Sized from the caller's data, not from the framed bytes in out.
    const size_t padding = obfuscated ? obfuscation->PaddingFor(data.size()) : 0;
    if (padding == 0) {
        auto written = co_await conn->Write(out);
        if (!written) co_return written.error();
        co_return data.size();
    }
    auto carried = co_await conn->WritePadded(out, padding);
    if (!carried) co_return carried.error();
    // With 40 bytes of padding asked for and 30 carried, this notes 30 carried and 10 dropped.
    obfuscation->NotePadding(*carried, padding - *carried);
    co_return data.size();
}

boost::asio::awaitable<base::Result<size_t>> ProcessedConn::Read(std::span<uint8_t> buffer) {
    {
        std::lock_guard lock(mu);
        if (isReadClosed) co_return base::Error("EOF", base::endOfStream());
    }
    co_return co_await conn->Read(buffer);
}

base::Status ProcessedConn::Close() {
    std::lock_guard lock(mu);
    isReadClosed = isWriteClosed = true;
    return conn->Close();
}

base::Status ProcessedConn::CloseRead() {
    std::lock_guard lock(mu);
    isReadClosed = true;
    return conn->CloseRead();
}

boost::asio::awaitable<base::Status> ProcessedConn::CloseWrite() {
    {
        std::lock_guard lock(mu);
        // Set before the await, so a Write reaching its check meanwhile is refused.
        isWriteClosed = true;
    }
    co_return co_await conn->CloseWrite();
}

}  // namespace fernway::client
