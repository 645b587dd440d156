// The client's first read: ServerHello, HelloRetryRequest and anything else a server could send
// first. Byte 0 picks the preset; the rest arrives as the body of a ServerHello handshake
// message, or as raw records when byte 0 is odd.
#include "fuzz_harness.h"

using namespace fernway::tls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ClientConnection client(ClientHelloBuilder(fuzz::browserFrom(data[0] / 2), "www.example.com", fuzz::fixedRandom));
    if (!client.start().ok()) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2) {
        fuzz::feed(client, {rest.begin(), rest.end()});
        return 0;
    }
    const auto message = test::handshakeMessage(HandshakeType::serverHello, rest);
    fuzz::feed(client, test::plaintextRecord(ContentType::handshake, message));
    return 0;
}
