// EncryptedExtensions under a real handshake key. Byte 0 picks the preset; the rest is the body.
#include "fuzz_harness.h"

using namespace fernway::tls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxPlaintext) return 0;
    fuzz::AfterServerHello h(fuzz::browserFrom(data[0]));
    if (!h.ready()) return 0;
    fuzz::feed(h.client, h.server->message(HandshakeType::encryptedExtensions, std::span(data + 1, size - 1)));
    return 0;
}
