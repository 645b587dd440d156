/*
 * Implements ML-KEM-768 over libcrypto's SHA-3 functions. Modular arithmetic and the
 * number-theoretic transform carry the sampling and packing steps, these carry K-PKE, and the
 * public functions at the end add hashing and checks. Key generation packs all that decapsulation
 * needs into one byte string, which decapsulate slices again by the same offsets. Encapsulation
 * and decapsulation meet in encapsulateChecked: the latter repeats the encryption to test a
 * ciphertext. Coefficient arithmetic avoids branches and division because secrets pass through it.
 */
#include "crypto/ml_kem.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/secure_random.h"

namespace fernway::crypto::mlkem768 {

// OPENSSL_cleanse rather than memset, which a compiler may drop for an object about to die.
template <std::size_t N>
SecretBytes<N>::~SecretBytes() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}
// The destructor is defined in this source file, so each size used elsewhere has to be
// instantiated here or linking fails.
template class SecretBytes<kDecapsulationKeySize>;
template class SecretBytes<kSharedSecretSize>;

namespace {

// q - 1 = 3328 = 13 * 256, so there are 256th roots of unity modulo q; 17 is one, and the
// transform is built on it.
constexpr std::uint32_t kQ = 3329;
constexpr std::size_t kN = 256;
constexpr std::size_t kK = 3;  // the module rank of ML-KEM-768
// Bits kept per coefficient in the two parts of a ciphertext: 3 * 320 = 960 bytes for u and 128
// for v.
constexpr unsigned kDu = 10, kDv = 4;
constexpr std::size_t kPolyBytes = 384;    // one polynomial in 12-bit coefficients
// Four bits per coefficient: 256 * 4 / 8.
constexpr std::size_t kCbdBytes = 128;     // PRF output for a centred binomial sample with eta = 2
constexpr std::size_t kU = kK * 32 * kDu;  // the first part of a ciphertext

using Poly = std::array<std::uint16_t, kN>;  // coefficients in [0, q)
using Vector = std::array<Poly, kK>;
using Bytes = std::span<const std::uint8_t>;

// Subtracts q from r < 2q when r >= q, by arithmetic rather than a branch.
std::uint16_t reduceOnce(std::uint32_t r) {
    // For r < q the subtraction wraps and sets the top bit, which becomes a mask that adds q back:
    // 5 stays 5. For 3330 the top bit is clear and 1 remains. With r >= 2q the result would not be
    // reduced.
    const std::uint32_t s = r - kQ;
    return static_cast<std::uint16_t>(s + ((0u - (s >> 31)) & kQ));
}

// x mod q by Barrett reduction: no division, whose time can depend on its operands.
std::uint16_t reduce(std::uint32_t x) {
    // The constant is rounded down to 1290167, so the quotient t can be one too small, never too
    // large, for any 32-bit x. For x = 3329, t is 0 and the final step brings 3329 to 0.
    constexpr std::uint64_t kBarrett = (std::uint64_t{1} << 32) / kQ;
    const auto t = static_cast<std::uint32_t>((std::uint64_t{x} * kBarrett) >> 32);
    return reduceOnce(x - t * kQ);  // x - t*q < 2q
}

std::uint16_t add(std::uint16_t a, std::uint16_t b) { return reduceOnce(std::uint32_t{a} + b); }
// Adding q first keeps the difference from going below zero: 1 - 3 gives 3327.
std::uint16_t sub(std::uint16_t a, std::uint16_t b) { return reduceOnce(std::uint32_t{a} + kQ - b); }

// floor(y / q) for y < 2^23, without a division.
std::uint32_t divideByQ(std::uint32_t y) {
    constexpr std::uint64_t kBarrett = (std::uint64_t{1} << 32) / kQ;
    auto t = static_cast<std::uint32_t>((std::uint64_t{y} * kBarrett) >> 32);
    const std::uint32_t r = y - t * kQ;  // < 2q
    // Adds one exactly when the remainder is still q or more, making up for the rounded-down
    // constant: y = 3329 has t = 0 and r = 3329, so the result is 1.
    return t + (1u ^ ((r - kQ) >> 31));
}

// Mirrors seven bits, so 1 becomes 64; it puts the powers in the order in which the transforms use
// them.
constexpr std::uint32_t bitReverse7(std::uint32_t i) {
    std::uint32_t r = 0;
    for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1u) << (6 - b);
    return r;
}

// The % is no timing concern, as this runs only while the constant tables are built.
constexpr std::uint16_t powerOf17(std::uint32_t e) {
    std::uint32_t r = 1;
    for (std::uint32_t i = 0; i < e; ++i) r = r * 17 % kQ;
    return static_cast<std::uint16_t>(r);
}

// zeta^BitRev7(i) for the transforms, zeta^(2 BitRev7(i) + 1) for the base-case products.
constexpr auto kZetas = [] {
    std::array<std::uint16_t, 128> z{};
    for (std::uint32_t i = 0; i < 128; ++i) z[i] = powerOf17(bitReverse7(i));
    return z;
}();
// Neighbours are negatives of each other: entry 0 is 17 and entry 1 is 17^129 = -17, stored as
// 3312.
constexpr auto kGammas = [] {
    std::array<std::uint16_t, 128> g{};
    for (std::uint32_t i = 0; i < 128; ++i) g[i] = powerOf17(2 * bitReverse7(i) + 1);
    return g;
}();

// Works in place on coefficients in [0, q) and keeps them there. It stops at length 2 because q
// has no 512th root of unity, which leaves 128 polynomials of degree one. The index i runs through
// 1 to 127, one entry for each block.
void ntt(Poly& f) {
    std::size_t i = 1;
    for (std::size_t len = 128; len >= 2; len /= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::uint32_t zeta = kZetas[i++];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::uint16_t t = reduce(zeta * f[j + len]);
                // The upper half is written first, since both lines need the old f[j].
                f[j + len] = sub(f[j], t);
                f[j] = add(f[j], t);
            }
        }
    }
}

// Undoes ntt layer by layer, taking the same table backwards from 127 to 1.
void inverseNtt(Poly& f) {
    std::size_t i = 127;
    for (std::size_t len = 2; len <= 128; len *= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::uint32_t zeta = kZetas[i--];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::uint16_t t = f[j];
                f[j] = add(t, f[j + len]);
                // The difference is taken as upper minus lower, the reverse of ntt; the sign this
                // brings in lets the forward table serve in place of inverse powers.
                f[j + len] = reduce(zeta * sub(f[j + len], t));
            }
        }
    }
    // Each of the seven layers doubles the values, 128 times in all; 128 * 3303 = 422784 = 127 *
    // 3329 + 1, so this factor cancels it.
    for (auto& c : f) c = reduce(c * 3303u);  // 3303 = 128^-1 mod q
}

// acc += f * g in the NTT domain: 128 products of degree-one polynomials.
void multiplyAdd(Poly& acc, const Poly& f, const Poly& g) {
    // Each pair is multiplied modulo X^2 - gamma. The sum is added to acc, so callers must start
    // from a zeroed polynomial.
    for (std::size_t i = 0; i < 128; ++i) {
        const std::uint32_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
        // a1 * b1 is reduced before the third factor, since 3328^3 does not fit 32 bits; the sum
        // of two products, at most 2 * 3328^2, does.
        const std::uint16_t c0 = reduce(a0 * b0 + std::uint32_t{reduce(a1 * b1)} * kGammas[i]);
        const std::uint16_t c1 = reduce(a0 * b1 + a1 * b0);
        acc[2 * i] = add(acc[2 * i], c0);
        acc[2 * i + 1] = add(acc[2 * i + 1], c1);
    }
}

void addTo(Poly& acc, const Poly& f) {
    for (std::size_t i = 0; i < kN; ++i) acc[i] = add(acc[i], f[i]);
}

// libcrypto's SHA-3 family. A failure there is an allocation failure; carrying on with unset
// bytes would be worse than stopping.
void hash(const EVP_MD* md, std::initializer_list<Bytes> parts, std::span<std::uint8_t> out) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    for (Bytes part : parts) ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
    // An extendable function fills out to whatever length it has. A fixed digest must match the
    // size of out exactly, and a mismatch aborts like any other failure.
    if (ok && (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) != 0) {
        ok = EVP_DigestFinalXOF(ctx, out.data(), out.size()) == 1;
    } else if (ok) {
        unsigned int size = 0;
        ok = out.size() == static_cast<std::size_t>(EVP_MD_get_size(md)) &&
             EVP_DigestFinal_ex(ctx, out.data(), &size) == 1;
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) std::abort();
}

// SampleNTT: the matrix entry the public seed rho and the indices name. SHAKE128 is squeezed
// three blocks at a time; the rare seed that needs more is squeezed anew to a longer length,
// whose output begins with the same bytes.
Poly sampleNtt(std::span<const std::uint8_t, 32> rho, std::uint8_t j, std::uint8_t i) {
    const std::uint8_t indices[2] = {j, i};
    std::vector<std::uint8_t> stream;
    for (std::size_t blocks = 3;; blocks *= 2) {
        stream.resize(blocks * 168);
        hash(EVP_shake128(), {rho, indices}, stream);
        Poly a{};
        std::size_t count = 0;
        // Three bytes give two 12-bit candidates: 01 02 03 yields 0x201 and 0x030. Those not below
        // q are skipped, not reduced, because reducing would favour small values. The first 504
        // bytes hold 336 candidates for 256 places. Branching on them is acceptable since rho is
        // public.
        for (std::size_t pos = 0; pos + 3 <= stream.size() && count < kN; pos += 3) {
            const std::uint32_t d1 = stream[pos] | (std::uint32_t{stream[pos + 1]} & 0x0f) << 8;
            const std::uint32_t d2 = stream[pos + 1] >> 4 | std::uint32_t{stream[pos + 2]} << 4;
            if (d1 < kQ) a[count++] = static_cast<std::uint16_t>(d1);
            if (d2 < kQ && count < kN) a[count++] = static_cast<std::uint16_t>(d2);
        }
        if (count == kN) return a;
    }
}

// A[i][j] = SampleNTT(rho || j || i).
using Matrix = std::array<Vector, kK>;
// Key generation and encryption both rebuild the matrix from rho, so the order of the two index
// bytes must be the same for both.
Matrix expandMatrix(std::span<const std::uint8_t, 32> rho) {
    Matrix a;
    for (std::uint8_t i = 0; i < kK; ++i)
        for (std::uint8_t j = 0; j < kK; ++j) a[i][j] = sampleNtt(rho, j, i);
    return a;
}

// SamplePolyCBD with eta = 2 from PRF(seed, n) = SHAKE256(seed || n).
Poly sampleCbd(std::span<const std::uint8_t, 32> seed, std::uint8_t n) {
    std::array<std::uint8_t, kCbdBytes> b;
    hash(EVP_shake256(), {seed, std::span(&n, 1)}, b);
    Poly f;
    for (std::size_t i = 0; i < kN; ++i) {
        // Each coefficient takes four bits, low half of the byte first: two bits are added and two
        // subtracted, giving -2 to 2 modulo q. Bits 1101 give 1 - 2 = -1, stored as 3328.
        const std::uint32_t bits = b[i / 2] >> (4 * (i % 2));
        f[i] = sub(static_cast<std::uint16_t>((bits & 1) + ((bits >> 1) & 1)),
                   static_cast<std::uint16_t>(((bits >> 2) & 1) + ((bits >> 3) & 1)));
    }
    OPENSSL_cleanse(b.data(), b.size());
    return f;
}

// ByteEncode_d: d bits per coefficient, least significant first.
template <unsigned D>
void encode(const Poly& f, std::span<std::uint8_t> out) {
    // Needs coefficients below 2^D, or they spill into their neighbours, and an out of 32 * D
    // bytes. With D = 12, 0x123 and 0x456 become the bytes 23 61 45.
    std::uint32_t acc = 0;
    unsigned bits = 0;
    std::size_t pos = 0;
    for (std::uint16_t c : f) {
        acc |= std::uint32_t{c} << bits;
        for (bits += D; bits >= 8; bits -= 8) {
            out[pos++] = static_cast<std::uint8_t>(acc);
            acc >>= 8;
        }
    }
}

// ByteDecode_d: the d-bit values, each below 2^d.
template <unsigned D>
Poly decode(Bytes in) {
    Poly f;
    std::uint32_t acc = 0;
    unsigned bits = 0;
    std::size_t pos = 0;
    for (auto& c : f) {
        // Takes bytes only until D bits are ready, so exactly 32 * D bytes of in are read.
        for (; bits < D; bits += 8) acc |= std::uint32_t{in[pos++]} << bits;
        c = static_cast<std::uint16_t>(acc & ((1u << D) - 1));
        acc >>= D;
        bits -= D;
    }
    return f;
}

// ByteDecode_12 reduces modulo q.
Poly decode12(Bytes in) {
    // Twelve bits reach 4095, above q, and the arithmetic relies on values in [0, q).
    Poly f = decode<12>(in);
    for (auto& c : f) c = reduce(c);
    return f;
}

template <unsigned D>
void compressEncode(const Poly& f, std::span<std::uint8_t> out) {
    // Scales from q to 2^D steps; kQ / 2 makes the division round to nearest. The mask is needed
    // because values near q round up to 2^D, which stands for 0: with D = 1, 3328 gives 2 and then
    // 0.
    Poly compressed;
    for (std::size_t i = 0; i < kN; ++i)
        compressed[i] = static_cast<std::uint16_t>(divideByQ((std::uint32_t{f[i]} << D) + kQ / 2) & ((1u << D) - 1));
    encode<D>(compressed, out);
}

template <unsigned D>
Poly decodeDecompress(Bytes in) {
    // The approximate inverse of compression: for D = 1 a set bit becomes 1665, about q / 2, and a
    // clear one 0.
    Poly f = decode<D>(in);
    for (auto& c : f) c = static_cast<std::uint16_t>((std::uint32_t{c} * kQ + (1u << (D - 1))) >> D);
    return f;
}

// Clears the object's own bytes, so it suits arrays but not a type that keeps its data on the
// heap.
template <class T>
void wipe(T& secret) {
    OPENSSL_cleanse(&secret, sizeof secret);
}

// K-PKE.KeyGen into the front of a decapsulation key (dk_PKE) and the whole encapsulation key.
void pkeKeyGen(std::span<const std::uint8_t, 32> d, std::span<std::uint8_t> dkPke, std::span<std::uint8_t> ek) {
    // The rank is hashed along with d, so one seed gives unrelated keys for different parameter
    // sets.
    const std::uint8_t k = kK;
    std::array<std::uint8_t, 64> g;
    hash(EVP_sha3_512(), {d, std::span(&k, 1)}, g);
    const auto rho = std::span(g).first<32>();
    const auto sigma = std::span(g).last<32>();
    const Matrix a = expandMatrix(rho);
    // t starts at zero because multiplyAdd accumulates; s and e are filled completely below.
    Vector s, e, t{};
    std::uint8_t n = 0;
    // The counter runs on from s (0 to 2) to e (3 to 5); a repeated value would make two noise
    // polynomials equal.
    for (auto& p : s) ntt(p = sampleCbd(sigma, n++));
    for (auto& p : e) ntt(p = sampleCbd(sigma, n++));
    // Computes t = A * s + e. Both s and t are stored in transformed form, which spares later
    // calls that step.
    for (std::size_t i = 0; i < kK; ++i) {
        for (std::size_t j = 0; j < kK; ++j) multiplyAdd(t[i], a[i][j], s[j]);
        addTo(t[i], e[i]);
        encode<12>(t[i], ek.subspan(i * kPolyBytes, kPolyBytes));
        encode<12>(s[i], dkPke.subspan(i * kPolyBytes, kPolyBytes));
    }
    std::copy(rho.begin(), rho.end(), ek.begin() + kK * kPolyBytes);
    // rho and sigma are views into g, so it can be cleared only after rho has been copied to the
    // end of ek.
    wipe(g);
    wipe(s);
    wipe(e);
}

// K-PKE.Encrypt of the message m under randomness r.
void pkeEncrypt(Bytes ek, std::span<const std::uint8_t, 32> m, std::span<const std::uint8_t, 32> r,
                std::span<std::uint8_t, kCiphertextSize> c) {
    Vector t;
    for (std::size_t i = 0; i < kK; ++i) t[i] = decode12(ek.subspan(i * kPolyBytes, kPolyBytes));
    // rho follows the three packed polynomials, where pkeKeyGen put it.
    const Matrix a = expandMatrix(ek.subspan(kK * kPolyBytes).first<32>());
    Vector y, e1, u{};
    std::uint8_t n = 0;
    for (auto& p : y) ntt(p = sampleCbd(r, n++));
    // e1 and e2 are not transformed, as they are added after inverseNtt. The counter gives 3 to 5
    // to e1 and 6 to e2.
    for (auto& p : e1) p = sampleCbd(r, n++);
    Poly e2 = sampleCbd(r, n);
    for (std::size_t i = 0; i < kK; ++i) {
        // a[j][i], the transpose of what key generation uses; decryption cancels the large terms
        // only because of this swap.
        for (std::size_t j = 0; j < kK; ++j) multiplyAdd(u[i], a[j][i], y[j]);
        inverseNtt(u[i]);
        addTo(u[i], e1[i]);
        compressEncode<kDu>(u[i], c.subspan(i * 32 * kDu, 32 * kDu));
    }
    Poly v{};
    for (std::size_t i = 0; i < kK; ++i) multiplyAdd(v, t[i], y[i]);
    inverseNtt(v);
    addTo(v, e2);
    // Each message bit becomes 0 or 1665, far enough apart to be told from each other despite the
    // noise.
    Poly mu = decodeDecompress<1>(m);
    addTo(v, mu);
    compressEncode<kDv>(v, c.subspan(kU));
    wipe(y);
    wipe(e1);
    wipe(e2);
    wipe(mu);
    wipe(v);
}

// K-PKE.Decrypt: the message a ciphertext carries.
void pkeDecrypt(Bytes dkPke, Bytes c, std::span<std::uint8_t, 32> m) {
    Poly w{};
    for (std::size_t i = 0; i < kK; ++i) {
        Poly u = decodeDecompress<kDu>(c.subspan(i * 32 * kDu, 32 * kDu));
        ntt(u);
        // Already in transformed form, unlike u, which therefore needs the ntt above before the
        // product.
        Poly s = decode12(dkPke.subspan(i * kPolyBytes, kPolyBytes));
        multiplyAdd(w, s, u);
        wipe(s);
    }
    inverseNtt(w);
    const Poly v = decodeDecompress<kDv>(c.subspan(kU));
    // v minus s * u leaves the message plus small noise.
    for (std::size_t i = 0; i < kN; ++i) w[i] = sub(v[i], w[i]);
    // Rounding to one bit removes the noise: 833 to 2496 give 1, the values around 0 and q give 0.
    compressEncode<1>(w, m);
    wipe(w);
}

// The layout is the secret vector (1152 bytes), the encapsulation key, its hash and z;
// keyGenFromSeeds writes it and decapsulate reads it.
constexpr std::size_t kEkOffset = kK * kPolyBytes;  // in a decapsulation key
constexpr std::size_t kHashOffset = kEkOffset + kEncapsulationKeySize;
constexpr std::size_t kZOffset = kHashOffset + 32;

// Expects a key whose length and coefficients were checked. The result depends on ek and m alone,
// which is what lets decapsulate repeat it.
Encapsulation encapsulateChecked(Bytes ek, std::span<const std::uint8_t, kSeedSize> m) {
    std::array<std::uint8_t, 32> h;
    hash(EVP_sha3_256(), {ek}, h);
    std::array<std::uint8_t, 64> kr;
    // The key's hash goes in with m, tying the result to this key. The first half becomes the
    // shared secret, the second the encryption randomness.
    hash(EVP_sha3_512(), {m, h}, kr);
    Encapsulation out;
    pkeEncrypt(ek, m, std::span(kr).last<32>(), out.ciphertext);
    std::copy_n(kr.begin(), kSharedSecretSize, out.sharedSecret.bytes().begin());
    wipe(kr);
    return out;
}

}  // namespace

KeyPair keyGenFromSeeds(std::span<const std::uint8_t, kSeedSize> d, std::span<const std::uint8_t, kSeedSize> z) {
    KeyPair pair;
    // A view into the pair, so the steps below write the key in place.
    const auto dk = pair.decapsulationKey.bytes();
    // Has to come first, since the copy and the hash below read the finished encapsulation key.
    pkeKeyGen(d, dk.first(kEkOffset), pair.encapsulationKey);
    std::copy(pair.encapsulationKey.begin(), pair.encapsulationKey.end(), dk.begin() + kEkOffset);
    hash(EVP_sha3_256(), {pair.encapsulationKey}, dk.subspan(kHashOffset, 32));
    std::copy(z.begin(), z.end(), dk.begin() + kZOffset);
    return pair;
}

base::Result<KeyPair> keyGen() {
    // One draw covers both seeds: d, from which the key is derived, and z, which is kept for
    // rejected ciphertexts.
    std::array<std::uint8_t, 2 * kSeedSize> seeds;
    if (!secureRandom(seeds)) return base::errorf("the random generator failed");
    KeyPair pair = keyGenFromSeeds(std::span(seeds).first<kSeedSize>(), std::span(seeds).last<kSeedSize>());
    wipe(seeds);
    return pair;
}

base::Result<Encapsulation> encapsulateWithMessage(std::span<const std::uint8_t> ek,
                                                   std::span<const std::uint8_t, kSeedSize> m) {
    // Comes before the slices below, which are undefined beyond the end of a span.
    if (ek.size() != kEncapsulationKeySize)
        return base::errorf("ML-KEM-768 encapsulation key of {} bytes, not {}", ek.size(), kEncapsulationKeySize);
    // The modulus check: every 12-bit coefficient must already be below q.
    for (std::size_t i = 0; i < kK; ++i) {
        // The plain decode, because decode12 would reduce the very values this test looks for.
        const Poly t = decode<12>(ek.subspan(i * kPolyBytes, kPolyBytes));
        if (std::any_of(t.begin(), t.end(), [](std::uint16_t c) { return c >= kQ; }))
            return base::errorf("ML-KEM-768 encapsulation key with a coefficient not below q");
    }
    return encapsulateChecked(ek, m);
}

base::Result<Encapsulation> encapsulate(std::span<const std::uint8_t> ek) {
    Seed m;
    if (!secureRandom(m)) return base::errorf("the random generator failed");
    // The key is checked inside this call; m is wiped whether or not it succeeds.
    auto out = encapsulateWithMessage(ek, m);
    wipe(m);
    return out;
}

// A ciphertext of the right length that does not match is not reported as an error: the caller
// gets a secret that differs from the sender's.
base::Result<SharedSecret> decapsulate(const DecapsulationKey& decapsulationKey, std::span<const std::uint8_t> c) {
    if (c.size() != kCiphertextSize)
        return base::errorf("ML-KEM-768 ciphertext of {} bytes, not {}", c.size(), kCiphertextSize);
    const auto dk = decapsulationKey.bytes();
    const auto ek = dk.subspan(kEkOffset, kEncapsulationKeySize);
    std::array<std::uint8_t, 32> h;
    hash(EVP_sha3_256(), {ek}, h);
    // Catches a key whose public part and stored hash disagree; the secret vector and z are not
    // covered.
    if (CRYPTO_memcmp(h.data(), dk.data() + kHashOffset, h.size()) != 0)
        return base::errorf("ML-KEM-768 decapsulation key fails its hash check");

    Seed m;
    pkeDecrypt(dk.first(kEkOffset), c, m);
    Encapsulation again = encapsulateChecked(ek, m);
    SharedSecret rejection;
    // Computed for matching ciphertexts too, so both cases do the same work.
    hash(EVP_shake256(), {dk.subspan(kZOffset, 32), c}, rejection.bytes());
    // Implicit rejection: the secret of a ciphertext that does not re-encrypt is J(z || c),
    // chosen by mask so that nothing branches on the comparison.
    const auto equal = static_cast<std::uint8_t>(CRYPTO_memcmp(again.ciphertext.data(), c.data(), c.size()) == 0);
    // Turns 1 into the mask 0xff and 0 into 0x00, so the loop takes every byte from one secret or
    // every byte from the other.
    const auto keep = static_cast<std::uint8_t>(0u - equal);
    SharedSecret out;
    for (std::size_t i = 0; i < kSharedSecretSize; ++i)
        out.bytes()[i] = static_cast<std::uint8_t>((again.sharedSecret.bytes()[i] & keep) |
                                                   (rejection.bytes()[i] & static_cast<std::uint8_t>(~keep)));
    wipe(m);
    return out;
}

}  // namespace fernway::crypto::mlkem768
