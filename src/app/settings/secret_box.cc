#include "app/settings/secret_box.h"

#include <array>

#include <fcntl.h>
#include <unistd.h>

#include <sodium.h>

#include "base/file.h"

namespace fernway::app {
namespace {

constexpr std::size_t kMaxSealed = 64 * 1024;

base::Status writeKeyFile(const std::filesystem::path& path, const std::string& key) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // O_EXCL: two first uses at once must not each write a different key.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return base::errorf("cannot create secret key file: {}", std::strerror(errno));
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    if (!written) return base::errorf("cannot write secret key file");
    return {};
}

}  // namespace

base::Result<std::string> SecretBox::key(bool create) const {
    if (sodium_init() < 0) return base::errorf("cannot initialise the crypto library");
    if (auto existing = base::readFile(keyFile.string(), crypto_secretbox_KEYBYTES + 1); existing) {
        if (existing->size() != crypto_secretbox_KEYBYTES) return base::errorf("secret key file is damaged");
        return existing;
    }
    if (!create) return base::errorf("cannot unprotect secret");
    std::string fresh(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(fresh.data(), fresh.size());
    if (auto written = writeKeyFile(keyFile, fresh); !written) {
        sodium_memzero(fresh.data(), fresh.size());
        // Lost a race with another first use: take the key it wrote.
        return key(false);
    }
    return fresh;
}

base::Result<std::string> SecretBox::seal(std::string_view text) const {
    if (text.size() > kMaxSealed) return base::errorf("secret too long");
    auto k = key(true);
    if (!k) return k.error();
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(text.data()),
                          text.size(), out, reinterpret_cast<const unsigned char*>(k->data()));
    sodium_memzero(k->data(), k->size());
    std::string encoded(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), out, box.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::strlen(encoded.c_str()));
    return encoded;
}

base::Result<std::string> SecretBox::open(std::string_view sealed) const {
    const auto refused = base::errorf("cannot unprotect secret");
    if (sealed.size() > 2 * kMaxSealed) return refused;
    std::string box(sealed.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), sealed.data(), sealed.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return refused;
    auto k = key(false);
    if (!k) return refused;
    const auto* in = reinterpret_cast<const unsigned char*>(box.data());
    std::string text(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    const int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(text.data()),
                                                  in + crypto_secretbox_NONCEBYTES, length - crypto_secretbox_NONCEBYTES,
                                                  in, reinterpret_cast<const unsigned char*>(k->data()));
    sodium_memzero(k->data(), k->size());
    if (opened != 0) return refused;
    return text;
}

namespace {

constexpr std::array kOperations = {
    bindOperation<SecretBox, &SecretBox::seal>("ProtectSecret"),
    bindOperation<SecretBox, &SecretBox::open>("UnprotectSecret"),
};

}  // namespace

std::span<const Operation<SecretBox>> SecretBox::operations() { return kOperations; }

}  // namespace fernway::app
