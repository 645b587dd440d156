// The servers' certificate keys remembered on first use, and the servers that proved they hold
// the configured key, kept in the configuration directory so that an impostor on a later
// connection is refused (see reality/pin.h); and the page's way to accept an identity that changed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "reality/pin.h"

namespace fernway::app {

inline constexpr const char* kServerPinsFile = "server_pins.json";

// The file holds one object per "host:port": the pinned key ("pinned"), or "reality": true for a
// server that proved it holds the configured key, and the different key presented last, if any
// ("presented"). Every call reads the file and every change replaces it whole, readable by the
// user only.
class ServerIdentities final : public reality::PinStore {
public:
    explicit ServerIdentities(std::filesystem::path path) : file(std::move(path)) {}

    base::Result<std::optional<reality::Pin>> pinned(const std::string& address) override;
    base::Status remember(const std::string& address, const reality::Pin& key) override;
    void presented(const std::string& address, const reality::Pin& key) override;
    base::Result<bool> provedKey(const std::string& address) override;
    base::Status rememberProvedKey(const std::string& address) override;

    // The key presented last becomes the pinned one, and a server that proved its key before is
    // held to that key from then on instead; when none was seen, the entry is forgotten and the
    // next connection starts afresh.
    base::Status accept(const std::string& address);

private:
    std::filesystem::path file;
};

}  // namespace fernway::app
