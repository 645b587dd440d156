// Seals small secrets (the remembered sign-in password) under a random key kept in a file only
// the user can read, so the page's storage never holds them in the clear.
#pragma once

#include <span>

#include "app/operations/operation_binder.h"

#include <filesystem>
#include <string>

#include "base/error.h"

namespace fernway::app {

class SecretBox {
public:
    explicit SecretBox(std::filesystem::path file) : keyFile(std::move(file)) {}

    // Base64 of a random nonce and the sealed text. The key file is made (0600) on first use, and
    // remade when an earlier first use left it shorter than a key.
    base::Result<std::string> seal(std::string_view text) const;
    // Fails with "cannot unprotect secret" for anything seal did not make with this key.
    base::Result<std::string> open(std::string_view sealed) const;

    // ProtectSecret and UnprotectSecret.
    static std::span<const Operation<SecretBox>> operations();

private:
    base::Result<std::string> key(bool create) const;
    std::filesystem::path keyFile;
};

}  // namespace fernway::app
