// The servers' certificate keys remembered on first use, kept in the configuration directory so
// that an impostor on a later connection is refused (see reality/pin.h), and the page's way to
// accept a key that changed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "reality/pin.h"

namespace fernway::app {

inline constexpr const char* kServerPinsFile = "server_pins.json";

// The file holds one object per "host:port": the pinned key and the different key presented last,
// if any. Every call reads the file and every change replaces it whole, readable by the user only.
class ServerIdentities final : public reality::PinStore {
public:
    explicit ServerIdentities(std::filesystem::path path) : file(std::move(path)) {}

    base::Result<std::optional<reality::Pin>> pinned(const std::string& address) override;
    base::Status remember(const std::string& address, const reality::Pin& key) override;
    void presented(const std::string& address, const reality::Pin& key) override;

    // The key presented last becomes the pinned one; when none was seen, the pin is forgotten
    // and the next connection remembers the key it meets.
    base::Status accept(const std::string& address);

private:
    std::filesystem::path file;
};

}  // namespace fernway::app
