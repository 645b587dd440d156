/*
 * Turns the client's settings into the forms that the interface and the device take. Client::Start
 * calls these functions before it changes the system, so a malformed key or address is refused
 * with nothing to undo, while an unusable MTU is replaced and not refused.
 */
#include "vod/client_config.h"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

namespace fernway::vod {

int effectiveMTU(int configured) { return configured < 1 || configured > 1500 ? kDefaultMTU : configured; }

base::Result<std::string> interfaceAddress(std::string_view address) {
    const auto slash = address.find('/');
    if (slash == std::string_view::npos || address.find('/', slash + 1) != std::string_view::npos)
        return base::errorf("invalid address format: {}", address);
    const std::string_view prefix = address.substr(slash + 1);
    const bool kept = prefix == "8" || prefix == "16" || prefix == "24";
    return fmt::format("{}/{}", address.substr(0, slash), kept ? prefix : "32");
}

base::Result<std::string> keyToHex(std::string_view base64Text, std::string_view which) {
    if (sodium_init() < 0) return base::Error("failed to initialise libsodium");
    // Three bytes for every four characters, plus room for a short last group: 44 characters give
    // 36.
    std::vector<unsigned char> decoded(base64Text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Because end is passed, libsodium reports where it stopped and does not fail on trailing
    // characters; comparing end with the end of the text is what rejects them.
    if (sodium_base642bin(decoded.data(), decoded.size(), base64Text.data(), base64Text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != base64Text.data() + base64Text.size())
        return base::wrapf(base::errorf("illegal base64 data at input byte {}", end ? end - base64Text.data() : 0),
                           "failed to decode {} key from base64", which);
    if (length != 32) return base::errorf("invalid {} key length: got {} bytes, expected 32", which, length);
    std::string hex(64, '\0');
    // The + 1 counts the string's own terminator, where libsodium writes its closing null.
    sodium_bin2hex(hex.data(), hex.size() + 1, decoded.data(), 32);
    return hex;
}

std::filesystem::path defaultStateDirectory() {
    // An unset or empty HOME gives ./.fernway, relative to the working directory.
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".fernway";
}

}  // namespace fernway::vod
