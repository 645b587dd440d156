// The client configuration: the one record from which a tunnel client is built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fernway::config {

struct RealityClientConfig {
    std::string ServerName;
    std::vector<std::string> ServerNames;
    std::string PublicKey;
    std::string ShortID;
    std::string Fingerprint;
    std::string SpiderX;  // kept in the record; read by nothing
    bool RotateSNI = false;
    std::string SNIRotateInterval;
    // The SHA-256 of the server's certificate key (see key_pin.h); empty: remembered on first use.
    std::string PinnedPublicKey;
    // "reality": the server must prove it holds PublicKey from the first connection; "tls",
    // "none" or empty: only once it has proved it, and until then its names and pin are checked.
    std::string Security;

    friend bool operator==(const RealityClientConfig&, const RealityClientConfig&) = default;
};

struct LogConfig {
    std::string Level;
    std::string File;

    // Level, or "info" when it is empty.
    std::string GetLogLevel() const;
    friend bool operator==(const LogConfig&, const LogConfig&) = default;
};

struct VODClientConfig {
    bool Enabled = false;
    std::string ObfuscationKey;
    std::string Address;
    std::string PrivateKey;
    std::string PublicKey;
    std::string Endpoint;
    std::string PresharedKey;  // kept in the record; not passed to the vOD client
    std::string DNS;
    std::int64_t MTU = 0;

    friend bool operator==(const VODClientConfig&, const VODClientConfig&) = default;
};

struct ClientConfig {
    std::string Server;
    std::string UserID;
    std::string Flow;
    RealityClientConfig Reality;
    std::string LocalSocks5;
    LogConfig Log;
    bool ZAduza = false;
    VODClientConfig VOD;

    // Checks that the required values are present and fills the defaults of the local
    // listener and the fingerprint. Formats are checked when a tunnel client is built.
    base::Status Validate();

    friend bool operator==(const ClientConfig&, const ClientConfig&) = default;
};

inline constexpr std::string_view kDefaultLocalSocks5 = "127.0.0.1:1080";
inline constexpr std::string_view kDefaultFingerprint = "chrome";

// YAML keys are lower camel case ("serverName"); absent keys leave empty values.
base::Result<ClientConfig> ParseYAML(std::string_view text);
// Every key, in record order, empty values included; nested sections indented by four spaces.
std::string MarshalYAML(const ClientConfig& config);

// JSON keys are the field names ("Server", "Reality"), matched without regard to letter case.
base::Result<ClientConfig> ParseJSON(std::string_view text);
// Every key, in record order, indented by two spaces.
std::string MarshalJSON(const ClientConfig& config);

// Reads a configuration file: JSON when the name ends in ".json", YAML otherwise.
base::Result<ClientConfig> LoadFile(const std::string& path);

}  // namespace fernway::config
