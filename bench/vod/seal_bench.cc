// Seal and open of one 1420-byte IP packet on one core, as the data path does it: our engine
// sealing the packet into a transport datagram and the peer's engine opening it back to the
// packet, then the same with the vOD sealing of that datagram on top. For reference first,
// OpenSSL's ChaCha20-Poly1305 AEAD sealing and opening the padded packet as one message each:
// unlike seal.sh's stream figure, it pays what every message costs (keying Poly1305, the partial
// last block, the tag). Prints one "name GB/s" line per figure, GB/s being 10^9 packet bytes per
// second.
//   vod_seal_bench [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <openssl/evp.h>

#include "vod/obfuscator.h"
#include "wireguard/keys.h"
#include "wireguard/tunnel.h"

namespace fernway::wireguard {
namespace {

constexpr std::size_t kPacketSize = 1420;
const Bytes kSource{10, 0, 0, 1, 0xca, 0x6c};

Bytes ipv4Packet() {
    Bytes p(kPacketSize, 0x5a);
    p[0] = 0x45;
    p[2] = static_cast<std::uint8_t>(kPacketSize >> 8);
    p[3] = static_cast<std::uint8_t>(kPacketSize & 0xff);
    return p;
}

TunnelConfig configFor(const Key& own, const Key& peer) {
    TunnelConfig c;
    c.privateKey = own;
    c.peerPublic = peer;
    c.allowedIPs = {*AllowedIP::parse("0.0.0.0/0")};
    return c;
}

// Two engines back to back with a session between them.
struct Pair {
    Pair() {
        a.connect(now);
        for (int round = 0; round < 4; ++round) {
            for (auto& d : a.takeDatagrams()) b.receive(d, kSource, now);
            for (auto& d : b.takeDatagrams()) a.receive(d, kSource, now);
        }
        if (!a.established(now) || !b.established(now)) {
            std::fprintf(stderr, "no session between the two engines\n");
            std::exit(1);
        }
    }
    Key keyA = *generatePrivateKey();
    Key keyB = *generatePrivateKey();
    Instant now{std::chrono::seconds(1000)};
    Tunnel a{configFor(keyA, publicKey(keyB)), Environment::system()};
    Tunnel b{configFor(keyB, publicKey(keyA)), Environment::system()};
};

// Runs `once` (one packet through) for about `seconds` and prints its rate.
void measure(const char* name, double seconds, const std::function<void()>& once) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    std::uint64_t packets = 0;
    std::chrono::duration<double> took{};
    do {
        for (int i = 0; i < 256; ++i) once();
        packets += 256;
        took = Clock::now() - started;
    } while (took.count() < seconds);
    std::printf("%s %.3f\n", name, static_cast<double>(packets * kPacketSize) / took.count() / 1e9);
}

// OpenSSL's AEAD on one context, only the nonce set per message, as a data path would best use it.
class OpenSSLAead {
public:
    OpenSSLAead() {
        const Key key{};
        if (!ctx || EVP_CipherInit_ex2(ctx.get(), EVP_chacha20_poly1305(), key.data(), nonce.data(), 1, nullptr) != 1)
            std::abort();
    }
    // Seals `plaintext` into `sealed` (plaintext.size() + kTagSize bytes) under the next nonce, or opens
    // `sealed` into `plaintext` under the same nonce; false when the tag fails.
    bool run(Bytes& plaintext, Bytes& sealed, bool encrypt) {
        if (encrypt) putLittle64(nonce.data() + 4, ++counter);
        const std::size_t n = plaintext.size();
        std::uint8_t* const tag = sealed.data() + n;
        int written = 0;
        int tail = 0;
        if (EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, nonce.data(), encrypt ? 1 : 0, nullptr) != 1) std::abort();
        if (encrypt) {
            return EVP_CipherUpdate(ctx.get(), sealed.data(), &written, plaintext.data(), static_cast<int>(n)) == 1 &&
                   EVP_CipherFinal_ex(ctx.get(), sealed.data() + written, &tail) == 1 &&
                   EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, tag) == 1;
        }
        return EVP_CipherUpdate(ctx.get(), plaintext.data(), &written, sealed.data(), static_cast<int>(n)) == 1 &&
               EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1 &&
               EVP_CipherFinal_ex(ctx.get(), plaintext.data() + written, &tail) == 1;
    }

private:
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
    std::array<std::uint8_t, 12> nonce{};
    std::uint64_t counter = 0;
};

int run(double seconds) {
    const Bytes packet = ipv4Packet();
    {
        // The transport pads the packet to 16 bytes.
        Bytes plaintext = packet;
        plaintext.resize((kPacketSize + kPaddingMultiple - 1) / kPaddingMultiple * kPaddingMultiple);
        Bytes sealed(plaintext.size() + kTagSize);
        OpenSSLAead aead;
        bool ok = true;
        measure("openssl_aead_seal_open", seconds,
                [&] { ok = aead.run(plaintext, sealed, true) && aead.run(plaintext, sealed, false) && ok; });
        if (!ok) {
            std::fprintf(stderr, "OpenSSL's AEAD did not open what it sealed\n");
            return 1;
        }
    }
    Pair engines;
    // As the device's threads do: each side hands back last round's output for reuse.
    std::vector<Bytes> datagrams, packets, unused;
    std::uint64_t sent = 0;
    std::uint64_t delivered = 0;
    // `onTheWire` turns a datagram into what the other side's engine receives.
    const auto through = [&](const std::function<ByteView(const Bytes&)>& onTheWire) {
        engines.a.send(packet, engines.now);
        ++sent;
        engines.a.exchangeOutput(datagrams, unused);
        for (const Bytes& d : datagrams) engines.b.receive(onTheWire(d), kSource, engines.now);
        engines.b.exchangeOutput(unused, packets);
        delivered += packets.size();
    };
    measure("wireguard_seal_open", seconds, [&] { through([](const Bytes& d) { return ByteView(d); }); });

    vod::Obfuscator::Key sealingKey{};
    sealingKey.fill(0x42);
    const vod::Obfuscator obfuscator(sealingKey);
    Bytes wire;
    measure("vod_seal_open", seconds, [&] {
        // As the sealing bind does: sealed into a buffer, then opened where it lies.
        through([&](const Bytes& d) {
            wire.resize(d.size() + vod::kOverhead);
            const auto sealedLength = obfuscator.ObfuscateInto(d, wire);
            const auto openedLength = obfuscator.DeobfuscateInPlace({wire.data(), *sealedLength});
            return ByteView(wire.data(), *openedLength);
        });
    });
    // Every packet must have come through, or the figures measured dropping.
    if (delivered != sent) {
        std::fprintf(stderr, "%llu of %llu packets came through\n", static_cast<unsigned long long>(delivered),
                     static_cast<unsigned long long>(sent));
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace fernway::wireguard

int main(int argc, char** argv) { return fernway::wireguard::run(argc > 1 ? std::atof(argv[1]) : 3.0); }
