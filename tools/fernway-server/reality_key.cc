/*
 * Turns the REALITY options into the state the server runs with. A missing key file is created
 * first if the options allow it, and a new key is then read back through the same path as an
 * existing one. From the private key come the public key text for clients and the keys used for
 * admission; the certificate identity is made separately. The first failure ends the work and is
 * returned.
 */
#include "reality_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "base/file.h"
#include "base/log.h"
#include "crypto/public_key.h"
#include "tls/key_exchange.h"

namespace fernway::server {
namespace {

// A 32-byte key takes 43 characters, 44 with the newline, so a proper key file is far below this
// bound.
constexpr std::size_t kMaxKeyFile = 1024;

// A new random key, written to a file that did not exist, readable by its owner only.
base::Status createKeyFile(const std::string& path) {
    std::array<std::uint8_t, 32> key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return base::errorf("the random generator failed");
    const std::string text = crypto::EncodeRawURLBase64(key) + "\n";
    OPENSSL_cleanse(key.data(), key.size());
    // O_EXCL makes this fail if the file has appeared since the caller's check, so an existing key
    // is not overwritten. Giving the mode at creation leaves no moment with wider permissions.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return base::errorf("cannot create {}: {}", path, std::strerror(errno));
    // A short write counts as failure. The close runs even then, and its result matters because
    // some file systems report write errors only there.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) return base::errorf("cannot write {}", path);
    base::logf("[Server] made a new REALITY key in {}", path);
    return {};
}

base::Result<std::array<std::uint8_t, 32>> readKeyFile(const std::string& path) {
    auto text = base::readFile(path, kMaxKeyFile);
    if (!text) return base::wrapf(text.error(), "cannot read the REALITY key");
    auto decoded = crypto::DecodeRawURLBase64(*text);
    // Wiped before the decoding result is checked, so a malformed file's text is cleared too.
    OPENSSL_cleanse(text->data(), text->size());
    if (!decoded || decoded->size() != 32)
        return base::errorf("{} does not hold a REALITY key (32 bytes in URL-safe base64 without padding)", path);
    std::array<std::uint8_t, 32> key{};
    std::copy(decoded->begin(), decoded->end(), key.begin());
    OPENSSL_cleanse(decoded->data(), decoded->size());
    return key;
}

}  // namespace

base::Result<MadeRealityServer> makeRealityServer(const RealityOptions& options) {
    std::error_code ec;
    if (!std::filesystem::exists(options.keyFile, ec)) {
        if (!options.initKey) return base::errorf("{} does not exist (--init-key makes it)", options.keyFile);
        if (auto made = createKeyFile(options.keyFile); !made) return made.error();
    }
    auto privateKey = readKeyFile(options.keyFile);
    if (!privateKey) return privateKey.error();
    // The share is needed here only for its public half, which is returned as text.
    auto share = tls::KeyShare::fromX25519PrivateKey(*privateKey);
    if (!share) return share.error();
    auto identity = ProvingIdentity::create();
    if (!identity) return identity.error();
    RealityKeys keys{*privateKey, options.shortIds, options.maxTimeDiff};
    // This has to stay after `share` and `keys`, which are both built from this array.
    OPENSSL_cleanse(privateKey->data(), privateKey->size());
    return MadeRealityServer{RealityServer{std::move(keys), std::move(*identity), options.fallback},
                             crypto::EncodeRawURLBase64(share->publicKey())};
}

}  // namespace fernway::server
