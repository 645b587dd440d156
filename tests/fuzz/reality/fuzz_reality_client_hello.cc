// What the reference server reads of a client's first flight before any TLS: the ClientHello in
// the first record and whether it proves the client knows the key. The seeds are hellos sealed
// for the key below at kNow, so runs start from admitted ones; whatever is read must lie inside
// the input.
#include <cstdlib>

#include "client_hello_view.h"
#include "reality_admission.h"

namespace {

using namespace fernway;

constexpr std::int64_t kNow = 1797577830;

const server::RealityKeys& keys() {
    static const server::RealityKeys k = [] {
        server::RealityKeys made;
        made.privateKey.fill(0x42);
        made.shortIds.push_back({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef});
        return made;
    }();
    return k;
}

bool inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> flight(data, size);
    auto hello = server::parseClientHello(flight);
    if (!hello) return 0;
    if (!inside(hello->message, flight) || !inside(hello->sessionId, hello->message) ||
        !inside(hello->x25519Key, hello->message) || (!hello->x25519Key.empty() && hello->x25519Key.size() != 32))
        std::abort();
    (void)server::admit(*hello, keys(), std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
    return 0;
}
