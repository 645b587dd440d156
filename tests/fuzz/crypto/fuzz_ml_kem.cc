// ML-KEM-768's inputs from a peer: a ciphertext to decapsulate (a server's hybrid key share) and
// an encapsulation key to encapsulate to. Decapsulation takes any ciphertext of the right length
// and nothing else; encapsulation takes exactly the keys whose coefficients are all below q.
#include <cstdlib>

#include "crypto/ml_kem.h"

namespace {

using namespace fernway::crypto::mlkem768;

const KeyPair& ourKeys() {
    static const KeyPair pair = [] {
        Seed d{}, z{};
        d.fill(1);
        z.fill(2);
        return keyGenFromSeeds(d, z);
    }();
    return pair;
}

bool reduced(std::span<const std::uint8_t> key) {
    for (std::size_t i = 0; i + 3 <= 3 * 384; i += 3) {
        const unsigned first = key[i] | (key[i + 1] & 0x0f) << 8, second = key[i + 1] >> 4 | key[i + 2] << 4;
        if (first >= 3329 || second >= 3329) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    if (decapsulate(ourKeys().decapsulationKey, input).ok() != (size == kCiphertextSize)) std::abort();
    Seed m{};
    const bool wellFormed = size == kEncapsulationKeySize && reduced(input);
    if (encapsulateWithMessage(input, m).ok() != wellFormed) std::abort();
    return 0;
}
