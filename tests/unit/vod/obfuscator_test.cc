// The sealing of tunnel datagrams: each case runs and names its outcome ("ok" or the error text).
#include "vod/obfuscator.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>
#include <sodium.h>

namespace fernway::vod {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string base64(const Bytes& raw) {
    // The encoded length from libsodium includes the terminating zero: 32 raw bytes need 45, of
    // which 44 remain after pop_back().
    std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating zero
    return out;
}

const Obfuscator& shared() {
    // Built once, on first use. The fork case depends on this: parent and child must seal with
    // copies of the same object, including whatever state it holds.
    static const Obfuscator obfuscator = *NewObfuscator(base64(Bytes(32, 0x42)));
    return obfuscator;
}

Bytes sealed(const Bytes& packet) { return *shared().Obfuscate(packet); }

// Opens `datagram` and says how it went; a success must give back `expected`.
std::string opened(const Bytes& datagram, const Bytes& expected = {}) {
    auto plain = shared().Deobfuscate(datagram);
    EXPECT_EQ(shared().IsJunkPacket(datagram), !plain.ok());
    if (!plain.ok()) return plain.error().text();
    return *plain == expected ? "ok" : "wrong plaintext";
}

Bytes flipped(Bytes datagram, std::size_t bit) {
    // Bits count from the lowest bit of byte 0. In the table, 3 is in the nonce; 8 * 24 + 77 = 269
    // is bit 5 of byte 33, in the ciphertext; 8 * 188 - 1 = 1503 is the top bit of byte 187, the
    // last of the tag.
    datagram[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    return datagram;
}

// In the table, the `*` of "not*base64" sits at index 3, the position the error names. The
// URL-safe key has 42 + 2 = 44 characters, as an encoded 32-byte key does, so its alphabet and not
// its length is what gets it refused.
std::string keyOutcome(const std::string& text) {
    auto made = NewObfuscator(text);
    return made.ok() ? "ok" : made.error().text();
}

// Expected for a failure once the 24 bytes of a nonce are there. From 24 to 39 bytes the tag
// cannot be complete, and the outcome is this text, not "packet too short".
const std::string kAuth = "chacha20poly1305: message authentication failed";
const Bytes kPacket(148, 0x01);

// The wire format as libsodium's own XChaCha20-Poly1305 writes and reads it, under the shared key.
Bytes sealedByLibsodium(const Bytes& packet) {
    // The layout is nonce (24 bytes), ciphertext as long as the packet, then tag (16). The key
    // must stay the same as the one in shared(), or the two sides cannot open each other's
    // datagrams.
    Bytes out(packet.size() + 40);
    randombytes_buf(out.data(), 24);
    const Bytes key(32, 0x42);
    // No additional data is authenticated, and the nonce is read from the front of the same buffer
    // that receives the ciphertext.
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 24, nullptr, packet.data(), packet.size(), nullptr, 0,
                                               nullptr, out.data(), key.data());
    return out;
}
std::string openedByLibsodium(const Bytes& datagram, const Bytes& expected) {
    // The datagram must have at least 40 bytes, because the subtraction is unsigned and would wrap
    // around.
    Bytes plain(datagram.size() - 40);
    const Bytes key(32, 0x42);
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, datagram.data() + 24,
                                                   datagram.size() - 24, nullptr, 0, datagram.data(), key.data()) != 0)
        return "libsodium refused it";
    return plain == expected ? "ok" : "wrong plaintext";
}

// The nonce a child process sends after the parent sealed once before the fork, as seen by the parent.
Bytes nonceOfForkedChild() {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        const Bytes d = sealed(kPacket);
        // _exit ends the child at once. If it returned instead, a second process would run the
        // remaining tests and flush copies of the parent's output buffers.
        _exit(write(pipeEnds[1], d.data(), 24) == 24 ? 0 : 1);
    }
    // With the parent's copy of the write end closed, a child that dies before writing makes
    // read() return 0 instead of blocking forever.
    close(pipeEnds[1]);
    Bytes nonce(24);
    const bool read24 = read(pipeEnds[0], nonce.data(), nonce.size()) == 24;
    close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
    // Empty stands for a failure, which the caller reports as such rather than as a repeated
    // nonce.
    return read24 ? nonce : Bytes{};
}

TEST(Obfuscator, EdgeCases) {
    const struct {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    } cases[] = {
        {"a message opens to itself, 40 bytes longer",
         [] {
             auto d = sealed(kPacket);
             return d.size() == kPacket.size() + 40 ? opened(d, kPacket) : "wrong size";
         },
         "ok"},
        {"the same message twice seals differently",
         [] {
             auto first = sealed(kPacket);
             auto second = sealed(kPacket);
             if (first == second) return std::string("same datagram");
             return opened(first, kPacket) == "ok" ? opened(second, kPacket) : "first did not open";
         },
         "ok"},
        {"an empty message seals to 40 bytes",
         [] {
             auto d = sealed({});
             // opened() is called without an expected text, so the plaintext has to be empty as
             // well.
             return d.size() == 40 ? opened(d) : "wrong size";
         },
         "ok"},
        {"sealed by libsodium, opened by us", [] { return opened(sealedByLibsodium(kPacket), kPacket); }, "ok"},
        {"sealed by us, opened by libsodium", [] { return openedByLibsodium(sealed(kPacket), kPacket); }, "ok"},
        {"a forked child never repeats the parent's next nonce",
         [] {
             (void)sealed(kPacket);  // the parent has random bytes in hand before the fork
             const Bytes child = nonceOfForkedChild();
             // Both processes seal once after the fork. Random bytes buffered before it would be
             // copied into the child, and both would then use the same ones as their next nonce.
             const Bytes parent = sealed(kPacket);
             if (child.empty()) return std::string("no nonce from the child");
             // Compares only the 24 bytes the child sent with the start of the parent's datagram,
             // where its nonce is.
             return std::equal(child.begin(), child.end(), parent.begin()) ? std::string("same nonce") : "ok";
         },
         "ok"},
        {"0 bytes", [] { return opened({}); }, "packet too short"},
        {"23 bytes", [] { return opened(Bytes(23, 7)); }, "packet too short"},
        {"24 bytes", [] { return opened(Bytes(24, 7)); }, kAuth},
        {"39 bytes", [] { return opened(Bytes(39, 7)); }, kAuth},
        {"the sealed empty message cut by one byte",
         [] {
             auto d = sealed({});
             // Leaves 39 bytes: the whole nonce and 15 of the 16 tag bytes.
             d.pop_back();
             return opened(d);
         },
         kAuth},
        {"a bit of the nonce changed", [] { return opened(flipped(sealed(kPacket), 3)); }, kAuth},
        {"a bit of the ciphertext changed", [] { return opened(flipped(sealed(kPacket), 8 * 24 + 77)); }, kAuth},
        {"a bit of the tag changed", [] { return opened(flipped(sealed(kPacket), 8 * (148 + 40) - 1)); }, kAuth},
        {"sealed under a foreign key",
         [] { return opened(*NewObfuscator(base64(Bytes(32, 0x43)))->Obfuscate(kPacket)); }, kAuth},
        {"random junk", [] { return opened(Bytes(148 + 40, 0x5a)); }, kAuth},
        {"key of 32 bytes", [] { return keyOutcome(base64(Bytes(32, 1))); }, "ok"},
        {"key of 16 bytes", [] { return keyOutcome(base64(Bytes(16, 1))); }, "key must be 32 bytes"},
        {"key of 33 bytes", [] { return keyOutcome(base64(Bytes(33, 1))); }, "key must be 32 bytes"},
        {"key that is not base64", [] { return keyOutcome("not*base64"); }, "illegal base64 data at input byte 3"},
        {"key in URL-safe base64", [] { return keyOutcome(std::string(42, '-') + "A="); },
         "illegal base64 data at input byte 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.expected);
    }
}

}  // namespace
}  // namespace fernway::vod
