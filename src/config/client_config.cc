/*
 * Loads a configuration record from disk and checks it; the two steps are separate, so a loaded
 * record has not been validated yet.
 */
#include "config/client_config.h"

#include "base/file.h"

namespace fernway::config {

std::string LogConfig::GetLogLevel() const { return Level.empty() ? "info" : Level; }

// Stops at the first missing value. Defaults are filled only after all four required values are
// found, so a failed check leaves the record unchanged.
base::Status ClientConfig::Validate() {
    if (Server.empty()) return base::errorf("server address is required");
    if (UserID.empty()) return base::errorf("user ID is required");
    if (Reality.PublicKey.empty()) return base::errorf("reality public key is required");
    if (Reality.ServerName.empty()) return base::errorf("reality server name is required");
    if (LocalSocks5.empty()) LocalSocks5 = kDefaultLocalSocks5;
    if (Reality.Fingerprint.empty()) Reality.Fingerprint = kDefaultFingerprint;
    return {};
}

base::Result<ClientConfig> LoadFile(const std::string& path) {
    auto text = base::readFile(path);
    if (!text) return text.error();
    // The ending is compared exactly, so "client.JSON" is read as YAML.
    auto parsed = path.ends_with(".json") ? ParseJSON(*text) : ParseYAML(*text);
    if (!parsed) return base::wrapf(parsed.error(), "failed to parse {}", path);
    return parsed;
}

}  // namespace fernway::config
