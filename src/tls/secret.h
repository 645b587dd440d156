// A secret of at most 64 bytes (a SHA-512-sized hash) kept inline and wiped when it goes away.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include <openssl/crypto.h>

namespace fernway::tls {

class Secret {
public:
    static constexpr size_t kMax = 64;

    Secret() = default;
    explicit Secret(std::span<const uint8_t> bytes) : length(std::min(bytes.size(), kMax)) {
        std::copy_n(bytes.begin(), length, storage.begin());
    }
    Secret(const Secret& o) : Secret(o.view()) {}
    Secret& operator=(const Secret& o) {
        if (this != &o) {
            wipe();
            length = o.length;
            std::copy_n(o.storage.begin(), length, storage.begin());
        }
        return *this;
    }
    ~Secret() { wipe(); }

    std::span<const uint8_t> view() const { return {storage.data(), length}; }
    // Writable storage of `n` bytes for a derivation to fill.
    std::span<uint8_t> reset(size_t n) {
        wipe();
        length = std::min(n, kMax);
        return {storage.data(), length};
    }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }

private:
    void wipe() {
        OPENSSL_cleanse(storage.data(), storage.size());
        length = 0;
    }

    std::array<uint8_t, kMax> storage{};
    size_t length = 0;
};

}  // namespace fernway::tls
