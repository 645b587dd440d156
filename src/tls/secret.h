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
    explicit Secret(std::span<const uint8_t> bytes) : size_(std::min(bytes.size(), kMax)) {
        std::copy_n(bytes.begin(), size_, bytes_.begin());
    }
    Secret(const Secret& o) : Secret(o.view()) {}
    Secret& operator=(const Secret& o) {
        if (this != &o) {
            wipe();
            size_ = o.size_;
            std::copy_n(o.bytes_.begin(), size_, bytes_.begin());
        }
        return *this;
    }
    ~Secret() { wipe(); }

    std::span<const uint8_t> view() const { return {bytes_.data(), size_}; }
    // Writable storage of `n` bytes for a derivation to fill.
    std::span<uint8_t> reset(size_t n) {
        wipe();
        size_ = std::min(n, kMax);
        return {bytes_.data(), size_};
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    void wipe() {
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
        size_ = 0;
    }

    std::array<uint8_t, kMax> bytes_{};
    size_t size_ = 0;
};

}  // namespace fernway::tls
