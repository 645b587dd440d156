#include "config/client_config.h"

namespace fernway::config {

std::string LogConfig::GetLogLevel() const { return Level.empty() ? "info" : Level; }

base::Status ClientConfig::Validate() {
    if (Server.empty()) return base::errorf("server address is required");
    if (UserID.empty()) return base::errorf("user ID is required");
    if (Reality.PublicKey.empty()) return base::errorf("reality public key is required");
    if (Reality.ServerName.empty()) return base::errorf("reality server name is required");
    if (LocalSocks5.empty()) LocalSocks5 = kDefaultLocalSocks5;
    if (Reality.Fingerprint.empty()) Reality.Fingerprint = kDefaultFingerprint;
    return {};
}

}  // namespace fernway::config
