// Every datagram that reaches the tunnel's socket is opened first: junk of any shape must be
// refused cleanly, and what opens must seal and open again to the same bytes.
#include <cstdlib>

#include "vod/obfuscator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fernway::vod;
    Obfuscator::Key key;
    key.fill(0x42);
    const Obfuscator obfuscator(key);
    auto plain = obfuscator.Deobfuscate({data, size});
    if (obfuscator.IsJunkPacket({data, size}) == plain.ok()) std::abort();
    if (!plain.ok()) return 0;
    auto again = obfuscator.Obfuscate(*plain);
    if (!again.ok() || again->size() != size) std::abort();
    auto reopened = obfuscator.Deobfuscate(*again);
    if (!reopened.ok() || *reopened != *plain) std::abort();
    return 0;
}
