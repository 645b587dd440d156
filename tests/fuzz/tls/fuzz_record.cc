// The record layer after the handshake. Byte 0 selects how the rest arrives: as raw bytes on the
// wire (headers, lengths, tags all hostile), or as the plaintext of one properly protected record
// whose content type is byte 1 (alerts, post-handshake messages, padding, empty records).
#include "fuzz_harness.h"

using namespace fernway::tls;

namespace {

const test::TestIdentity& identity() {
    static const auto id = test::makeIdentity("P-256");
    return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fuzz::AfterServerHello h(Browser::chrome120);
    if (!h.ready()) return 0;
    auto& s = *h.server;
    std::vector<uint8_t> flight = s.message(HandshakeType::encryptedExtensions, test::ScriptedServer13::encryptedExtensionsBody());
    auto append = [&flight](const std::vector<uint8_t>& b) { flight.insert(flight.end(), b.begin(), b.end()); };
    append(s.message(HandshakeType::certificate, test::ScriptedServer13::certificateBody(identity().der)));
    append(s.message(HandshakeType::certificateVerify, s.certificateVerifyBody(identity().key.get(), 0x0403)));
    append(s.finished(s.finishedBody()));
    fuzz::feed(h.client, flight);
    if (!h.client.handshakeComplete()) __builtin_trap();  // the scripted flight must always work

    const std::span<const uint8_t> rest(data + 2, size - 2);
    if (data[0] % 2) {
        fuzz::feed(h.client, {data + 1, data + size});
    } else if (rest.size() <= kMaxPlaintext + 1) {
        fuzz::feed(h.client, s.protect(static_cast<ContentType>(data[1]), rest));
    }
    return 0;
}
