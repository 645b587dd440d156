// The dialer's settings, built by the tunnel client from the configuration.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reality/pin.h"
#include "tls/presets.h"

namespace fernway::reality {

struct Config {
    // Server-side settings: not set and not used by the client.
    std::string Dest;
    std::vector<std::string> ServerNames;
    std::vector<uint8_t> PrivateKey;
    std::vector<std::vector<uint8_t>> ShortIDs;
    // The server's X25519 key and the short id: the session id of every hello asks the server to
    // prove it holds the key (key_proof.h); also carried to next hops.
    std::vector<uint8_t> PublicKey;
    std::vector<uint8_t> ShortID;
    std::string ServerName;
    std::vector<std::string> ClientSNINames;  // the names sent as SNI, in turn or at random
    std::string Fingerprint;
    bool RotateSNI = false;                    // at random instead of in turn
    std::chrono::nanoseconds SNIRotateInterval{0};  // lifetime of a connection; zero or less: none
    std::optional<Pin> PinnedKey;   // the configuration's pin: wins over a remembered key
    std::shared_ptr<PinStore> Pins;  // remembers keys on first use; none: only PinnedKey is held to
    std::string PinAddress;          // the address keys are kept under; empty: the one dialed
    // The server must prove it holds PublicKey from the first connection (security "reality");
    // otherwise only once it has proved it (see PinStore::provedKey).
    bool RequireKeyProof = false;
    // Server-side settings: not set and not used by the client.
    std::chrono::nanoseconds MaxTimeDiff{0};
    bool Show = false;

    // The browser preset named by Fingerprint ("chrome", "firefox", "safari", "ios", "android",
    // "edge", "chrome_latest"), matched exactly and case-sensitively; anything else, empty
    // included, is Chrome 120.
    tls::Browser ClientHelloID() const;
};

}  // namespace fernway::reality
