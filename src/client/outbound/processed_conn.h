// The tunnel connection when payload compression or traffic obfuscation is on: each upward
// write is handled on its own (the first one after the obfuscator's timing delay), and reads
// pass through untouched. Compressed bytes only go to a server that asked for chunks (`chunked`:
// the request header carried the chunk-framing addon); every upward byte then travels in chunks
// (client/compression/chunk_framing.h) so the server can restore the exact stream. The
// obfuscator's padding goes below, as padding the far end strips (transport::Conn::WritePadded).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "client/compression/compressor.h"
#include "client/obfuscation/obfuscator.h"
#include "transport/wrapped_conn.h"

namespace fernway::client {

class ProcessedConn final : public transport::WrappedConn {
public:
    ProcessedConn(std::shared_ptr<transport::Conn> conn, std::shared_ptr<Compressor> compression,
                  std::shared_ptr<Obfuscator> obfuscation, std::string destAddr, bool chunked);

    boost::asio::awaitable<base::Result<size_t>> Read(std::span<uint8_t> buffer) override;
    // Reports the length of `data` when the transformed bytes were written.
    boost::asio::awaitable<base::Result<size_t>> Write(std::span<const uint8_t> data) override;
    base::Status Close() override;
    base::Status CloseRead() override;
    boost::asio::awaitable<base::Status> CloseWrite() override;

private:
    std::vector<std::uint8_t> chunks(std::span<const std::uint8_t> data);
    bool obfuscating() const;
    base::Status checkWritable();

    std::shared_ptr<Compressor> compression;
    std::shared_ptr<Obfuscator> obfuscation;
    std::string destAddr;
    const bool chunked;
    std::mutex mu;  // guards the flags
    bool isReadClosed = false;
    bool isWriteClosed = false;
    bool firstWriteDelayed = false;  // only the upward copy writes, so no lock
};

}  // namespace fernway::client
