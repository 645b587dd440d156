// TLS alerts (RFC 8446 section 6). An engine error carries the alert we send for it as its
// error code, so the one value says both what went wrong and what the peer is told.
#pragma once

#include <cstdint>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace fernway::tls {

enum class Alert : uint8_t {
    closeNotify = 0,
    unexpectedMessage = 10,
    badRecordMac = 20,
    recordOverflow = 22,
    handshakeFailure = 40,
    badCertificate = 42,
    unsupportedCertificate = 43,
    illegalParameter = 47,
    decodeError = 50,
    decryptError = 51,
    protocolVersion = 70,
    insufficientSecurity = 71,
    internalError = 80,
    missingExtension = 109,
    unsupportedExtension = 110,
    noApplicationProtocol = 120,
};

// "handshake_failure"; "alert 123" for codes without a name here.
std::string alertName(uint8_t code);

const std::error_category& alertCategory();
inline std::error_code make_error_code(Alert a) { return {static_cast<int>(a), alertCategory()}; }

// An error whose alert is `alert`: tlsError(Alert::decodeError, "bad ServerHello").
template <typename... Args>
base::Error tlsError(Alert alert, fmt::format_string<Args...> format, Args&&... args) {
    return base::Error(fmt::format(format, std::forward<Args>(args)...), make_error_code(alert));
}

// The alert to send for an error: its own, or internal_error when it did not come from a peer rule.
Alert alertFor(const base::Error& e);

}  // namespace fernway::tls

template <>
struct std::is_error_code_enum<fernway::tls::Alert> : std::true_type {};
