// The server's identity, pinned. Chain verification stays off because the camouflage needs
// self-signed certificates under borrowed names, so names alone prove nothing: anyone on the path
// can make such a certificate. The key in the leaf certificate is what an impostor cannot copy,
// so the dialer holds the server to a key given in the configuration or remembered on first use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/key_pin.h"

namespace fernway::reality {

// The SHA-256 of the leaf certificate's SubjectPublicKeyInfo (DER).
using Pin = config::KeyPin;

// The error of a key other than the expected one begins with this, so the page can offer to
// accept the new identity next to it.
inline constexpr std::string_view kIdentityChanged = "the server's identity has changed";
// The error of a server that had to prove it holds the configured key and did not (key_proof.h).
inline constexpr std::string_view kKeyNotProven = "the server did not prove it holds the configured key";

// Whether a dial must stop because the server's identity is in doubt, rather than for a cause
// the next attempt may not meet: a changed key, or a missing proof of the configured key.
bool isIdentityRefusal(std::string_view errorText);

// Which rule established who the server is.
enum class Trust {
    key,        // it proved it holds the configured key
    pinned,     // its certificate key is the configured or remembered one
    firstUse,   // nothing was remembered: its certificate key is now
    unchecked,  // no pin and no store of pins to hold it to
};
// "authenticated by key", "pinned", "first use", "unchecked".
std::string_view trustText(Trust trust);

base::Result<Pin> pinOfCertificate(std::span<const std::uint8_t> der);

// What is remembered per server address ("host:port"): the key seen on first use, or that the
// server proved it holds the configured key. Shared by every dial of a session and by the
// pre-connect probe, so implementations are safe to call from several threads.
class PinStore {
public:
    virtual ~PinStore() = default;
    // The remembered key; an error when what was remembered cannot be read (the dial then fails
    // rather than pin anew, which would let an impostor in).
    virtual base::Result<std::optional<Pin>> pinned(const std::string& address) = 0;
    // The key seen on first use.
    virtual base::Status remember(const std::string& address, const Pin& key) = 0;
    // A key other than the remembered one was presented, or a server that proved itself before
    // no longer did: kept so the user can accept it.
    virtual void presented(const std::string& address, const Pin& key) = 0;
    // Whether the server proved it holds the configured key on an earlier connection; from then
    // on every connection must. An error when the memory cannot be read, like pinned().
    virtual base::Result<bool> provedKey(const std::string& address) = 0;
    // The server proved it: remembered in place of any pinned key.
    virtual base::Status rememberProvedKey(const std::string& address) = 0;
};

}  // namespace fernway::reality
