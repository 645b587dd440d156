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

base::Result<Pin> pinOfCertificate(std::span<const std::uint8_t> der);

// The keys remembered per server address ("host:port"). Shared by every dial of a session and by
// the pre-connect probe, so implementations are safe to call from several threads.
class PinStore {
public:
    virtual ~PinStore() = default;
    // The remembered key; an error when what was remembered cannot be read (the dial then fails
    // rather than pin anew, which would let an impostor in).
    virtual base::Result<std::optional<Pin>> pinned(const std::string& address) = 0;
    // The key seen on first use.
    virtual base::Status remember(const std::string& address, const Pin& key) = 0;
    // A key other than the remembered one was presented: kept so the user can accept it.
    virtual void presented(const std::string& address, const Pin& key) = 0;
};

}  // namespace fernway::reality
