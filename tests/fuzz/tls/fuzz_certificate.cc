// Certificate and CompressedCertificate (decompression bombs included) under a real handshake
// key. Byte 0 picks the preset (Chrome and Edge offer brotli, Safari zlib) and, with its low bit,
// the message type; the rest is the body, split into records as a server may.
#include "fuzz_harness.h"

using namespace fernway::tls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4 * kMaxPlaintext) return 0;
    fuzz::AfterServerHello h(fuzz::browserFrom(data[0] / 2));
    if (!h.ready()) return 0;
    fuzz::feed(h.client, h.server->message(HandshakeType::encryptedExtensions,
                                           test::ScriptedServer13::encryptedExtensionsBody()));
    const auto type = data[0] % 2 ? HandshakeType::compressedCertificate : HandshakeType::certificate;
    const auto message = test::handshakeMessage(type, std::span(data + 1, size - 1));
    std::vector<uint8_t> records;
    for (size_t at = 0; at < message.size(); at += kMaxPlaintext) {
        const auto chunk = std::span(message).subspan(at, std::min(kMaxPlaintext, message.size() - at));
        const auto r = h.server->protect(ContentType::handshake, chunk);
        records.insert(records.end(), r.begin(), r.end());
    }
    fuzz::feed(h.client, records);
    return 0;
}
