// ML-KEM-768 (FIPS 203): the post-quantum half of the X25519MLKEM768 TLS key share. This
// system's OpenSSL predates ML-KEM, so it is implemented here over libcrypto's SHA-3 and SHAKE.
// Work on secrets (sampling, arithmetic, decoding, the re-encryption check of Decaps) takes the
// same path whatever their value; only the sampling of the public matrix loops on its data.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace fernway::crypto::mlkem768 {

inline constexpr std::size_t kEncapsulationKeySize = 1184;
inline constexpr std::size_t kDecapsulationKeySize = 2400;
inline constexpr std::size_t kCiphertextSize = 1088;
inline constexpr std::size_t kSharedSecretSize = 32;
inline constexpr std::size_t kSeedSize = 32;  // each of d and z; the message m too

using EncapsulationKey = std::array<std::uint8_t, kEncapsulationKeySize>;
using Ciphertext = std::array<std::uint8_t, kCiphertextSize>;
using Seed = std::array<std::uint8_t, kSeedSize>;

// A secret of N bytes wiped when it goes away.
template <std::size_t N>
class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes&) = default;
    ~SecretBytes();

    std::span<std::uint8_t, N> bytes() { return bytes_; }
    std::span<const std::uint8_t, N> bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, N> bytes_{};
};

using DecapsulationKey = SecretBytes<kDecapsulationKeySize>;
using SharedSecret = SecretBytes<kSharedSecretSize>;

struct KeyPair {
    EncapsulationKey encapsulationKey{};
    DecapsulationKey decapsulationKey;
};

// ML-KEM.KeyGen_internal: the key pair the seeds d and z determine.
KeyPair keyGenFromSeeds(std::span<const std::uint8_t, kSeedSize> d, std::span<const std::uint8_t, kSeedSize> z);
// ML-KEM.KeyGen with fresh seeds; fails only when the random generator does.
base::Result<KeyPair> keyGen();

struct Encapsulation {
    Ciphertext ciphertext{};
    SharedSecret sharedSecret;
};

// ML-KEM.Encaps_internal with the message m, after the standard's check of the key's length
// and encoding (every coefficient below q).
base::Result<Encapsulation> encapsulateWithMessage(std::span<const std::uint8_t> encapsulationKey,
                                                   std::span<const std::uint8_t, kSeedSize> m);
base::Result<Encapsulation> encapsulate(std::span<const std::uint8_t> encapsulationKey);

// ML-KEM.Decaps after the standard's checks of the ciphertext's length and of the hash inside
// the decapsulation key. A ciphertext that does not re-encrypt yields the implicit-rejection
// secret, not an error, as the standard has it.
base::Result<SharedSecret> decapsulate(const DecapsulationKey& decapsulationKey,
                                       std::span<const std::uint8_t> ciphertext);

}  // namespace fernway::crypto::mlkem768
