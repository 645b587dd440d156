// The vOD client's own settings and the rules that turn them into what the interface and the
// device are given.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fernway::vod {

inline constexpr int kDefaultMTU = 1420;

struct ClientConfig {
    std::string ObfuscationKey;  // standard base64 of 32 bytes
    std::string PrivateKey;      // standard base64 of this client's 32-byte key
    std::string PublicKey;       // standard base64 of the server's 32-byte key
    std::string Endpoint;        // host:port
    std::string Address;         // this client's tunnel address with its prefix, "10.10.0.2/24"
    std::string DNS;             // carried, not applied
    int MTU = 0;
    // Where the route state file lives; empty means the settings directory (~/.fernway).
    std::filesystem::path StateDirectory;
};

// Values outside 1 to 1500 are replaced by the default.
int effectiveMTU(int configured);

// "address/prefix" as the interface is given it: the prefix texts "8", "16" and "24" are kept and
// every other prefix becomes 32. Fails with "invalid address format: <address>" when the text is
// not two parts around one "/".
base::Result<std::string> interfaceAddress(std::string_view address);

// A 32-byte key in standard base64, as the 64 lower-case hex digits of the set text. `which` names
// the key in the errors ("private", "public").
base::Result<std::string> keyToHex(std::string_view base64Text, std::string_view which);

// The state directory to use when the configuration names none.
std::filesystem::path defaultStateDirectory();

}  // namespace fernway::vod
