// ML-KEM-768 against an independent implementation (@noble/post-quantum under Node): the same
// keys from the same seeds, and each side opens what the other sealed, tampered ciphertexts too.
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/ml_kem.h"
#include "crypto/secure_random.h"
#include "support/child_process.h"
#include "unit/tls/hex.h"

namespace fernway::crypto::mlkem768 {
namespace {

using namespace std::chrono_literals;
using tls::test::hex;
using tls::test::unhex;

// The build supplies this directory, which holds the Node script and its installed packages.
const std::filesystem::path kPeerDir = FERNWAY_ML_KEM_PEER;

// Runs one operation of the other implementation per call, as a separate Node process: hex strings
// go in as arguments, and results come back as lines of output. Tests compare those lines with
// this library's results, also in hex.
class NobleMlKem : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp() keeps the test body from running, so a machine without the
        // installed package reports a skip and not a failure.
        if (!std::filesystem::exists(kPeerDir / "node_modules/@noble/post-quantum"))
            GTEST_SKIP() << "run npm ci in " << kPeerDir.string() << " (scripts/test does)";
    }

    // The peer's output lines for one operation.
    std::vector<std::string> peer(std::vector<std::string> args) {
        args.insert(args.begin(), {"node", (kPeerDir / "peer.mjs").string()});
        auto child = test::ChildProcess::start(args, dir.path() / "peer.log");
        // An ASSERT macro cannot be used in a function that returns a value. The empty list
        // returned on failure makes the callers' own checks on the line count stop the test.
        EXPECT_TRUE(child.ok());
        if (!child.ok()) return {};
        // Waits up to 1500 times 10 ms, about 15 seconds, and leaves early once the process has
        // ended.
        for (int i = 0; i < 1500 && child->running(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(child->exitCode(), 0) << child->output();
        std::istringstream text(child->output());
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    test::TempDir dir;
};

std::vector<std::uint8_t> randomBytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    EXPECT_TRUE(secureRandom(out));
    return out;
}

// The smaller of the two sizes bounds the copy, so a key of the wrong length is reported without
// reading or writing out of range.
DecapsulationKey decapsulationKeyOf(const std::vector<std::uint8_t>& bytes) {
    DecapsulationKey key;
    EXPECT_EQ(bytes.size(), kDecapsulationKeySize);
    std::copy_n(bytes.begin(), std::min(bytes.size(), kDecapsulationKeySize), key.bytes().begin());
    return key;
}

TEST_F(NobleMlKem, SameKeysFromTheSameSeeds) {
    for (int round = 0; round < 3; ++round) {
        // One random block serves both sides: it is split into two seeds here, while the peer gets
        // the whole block in the same order. The peer answers with the encapsulation key, then the
        // decapsulation key.
        const auto seeds = randomBytes(2 * kSeedSize);
        const KeyPair ours = keyGenFromSeeds(std::span(seeds).first<kSeedSize>(), std::span(seeds).last<kSeedSize>());
        const auto theirs = peer({"keygen", hex(seeds)});
        ASSERT_EQ(theirs.size(), 2u);
        EXPECT_EQ(hex(ours.encapsulationKey), theirs[0]);
        EXPECT_EQ(hex(ours.decapsulationKey.bytes()), theirs[1]);
    }
}

TEST_F(NobleMlKem, WeOpenWhatItSealsToUs) {
    auto ours = keyGen();
    ASSERT_TRUE(ours.ok());
    // The first line is the ciphertext and the second the shared secret, which must equal what is
    // recovered here.
    const auto sealed = peer({"encapsulate", hex(ours->encapsulationKey)});
    ASSERT_EQ(sealed.size(), 2u);
    auto opened = decapsulate(ours->decapsulationKey, unhex(sealed[0]));
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(hex(opened->bytes()), sealed[1]);
}

TEST_F(NobleMlKem, ItOpensWhatWeSealToIt) {
    const auto theirs = peer({"keygen", hex(randomBytes(2 * kSeedSize))});
    ASSERT_EQ(theirs.size(), 2u);
    auto sealed = encapsulate(unhex(theirs[0]));
    ASSERT_TRUE(sealed.ok()) << sealed.error().text();
    // The private key came from the peer and is handed back to it, since each call is a new
    // process.
    const auto opened = peer({"decapsulate", theirs[1], hex(sealed->ciphertext)});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], hex(sealed->sharedSecret.bytes()));
}

TEST_F(NobleMlKem, BothRejectATamperedCiphertextAlike) {
    const auto theirs = peer({"keygen", hex(randomBytes(2 * kSeedSize))});
    ASSERT_EQ(theirs.size(), 2u);
    auto sealed = encapsulate(unhex(theirs[0]));
    ASSERT_TRUE(sealed.ok());
    auto tampered = std::vector<std::uint8_t>(sealed->ciphertext.begin(), sealed->ciphertext.end());
    // Flipping one bit keeps the length valid, so the ciphertext passes the input checks and is
    // rejected only inside decapsulation.
    tampered[100] ^= 0x40;
    // ML-KEM answers a bad ciphertext with a pseudorandom secret and no error. That secret depends
    // on a value stored in the private key, so both sides must use the same key to agree.
    auto ours = decapsulate(decapsulationKeyOf(unhex(theirs[1])), tampered);
    ASSERT_TRUE(ours.ok());
    const auto opened = peer({"decapsulate", theirs[1], hex(tampered)});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], hex(ours->bytes()));
    EXPECT_NE(opened[0], hex(sealed->sharedSecret.bytes()));
}

}  // namespace
}  // namespace fernway::crypto::mlkem768
