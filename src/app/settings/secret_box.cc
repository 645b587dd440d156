#include "app/settings/secret_box.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <sodium.h>

#include "base/file.h"
#include "platform/atomic_file.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxSealed = 64 * 1024;
// Another caller holds the lock on an unfinished key file only while it writes 32 bytes.
constexpr auto kLockWait = 2s;

struct Fd {
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

base::Error systemError(std::string_view what) { return base::errorf("{}: {}", what, std::strerror(errno)); }

// A key file shorter than a key can only be what a first use that failed part way left (the disk
// was full, or the process was killed after making the file): nothing was ever sealed with it.
// It is replaced under an exclusive lock on it, and only while the name still names it, so that of
// two callers at once one writes its key and the other then reads that one. True when `fresh` went in.
base::Result<bool> replaceUnfinishedKey(const std::filesystem::path& path, const std::string& fresh) {
    const Fd held(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (held.fd < 0) return systemError("cannot open secret key file");
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(held.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return systemError("cannot lock secret key file");
        if (std::chrono::steady_clock::now() >= deadline)
            return base::errorf("secret key file is locked by another user of it");
        std::this_thread::sleep_for(10ms);
    }
    struct stat lockedFile {};
    struct stat named {};
    if (::fstat(held.fd, &lockedFile) != 0 || ::stat(path.c_str(), &named) != 0)
        return systemError("cannot read secret key file");
    const bool stillUnfinished = lockedFile.st_ino == named.st_ino && lockedFile.st_dev == named.st_dev &&
                                 static_cast<std::size_t>(lockedFile.st_size) < crypto_secretbox_KEYBYTES;
    if (!stillUnfinished) return false;
    if (auto written = platform::writeFileAtomically(path, fresh, 0600); !written) return written.error();
    return true;
}

}  // namespace

base::Result<std::string> SecretBox::key(bool create) const {
    if (sodium_init() < 0) return base::errorf("cannot initialise the crypto library");
    const auto readKey = [this] {
        return base::readFile(keyFile.string(), crypto_secretbox_KEYBYTES + 1);
    };
    auto existing = readKey();
    std::error_code failed;
    const bool present = existing || std::filesystem::exists(keyFile, failed) || failed;
    // Made by another first use between the two looks; a key file appears complete.
    if (!existing && present) existing = readKey();
    if (existing && existing->size() == crypto_secretbox_KEYBYTES) return existing;
    const bool unfinished = existing && existing->size() < crypto_secretbox_KEYBYTES;
    // Longer than a key, or unreadable: it may hold one that secrets were sealed with.
    if (present && !unfinished) return base::errorf("secret key file is damaged");
    if (!create) return base::errorf("cannot unprotect secret");
    std::string fresh(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(fresh.data(), fresh.size());
    // Written whole or not at all: a failure here leaves no file that every later use would call damaged.
    auto placed = unfinished ? replaceUnfinishedKey(keyFile, fresh)
                             : platform::createFileAtomically(keyFile, fresh, 0600);
    if (placed && *placed) return fresh;
    sodium_memzero(fresh.data(), fresh.size());
    if (!placed) return base::wrapf(placed.error(), "cannot create secret key file");
    // Another first use was quicker: take the key it wrote.
    return key(false);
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
