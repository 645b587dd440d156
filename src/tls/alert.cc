/*
 * Turns alert numbers into text and ties them to std::error_code through one category. An error
 * made with that category keeps its alert number as the error value, which alertFor reads back and
 * the category's message prints through alertName. The name table covers more codes than the Alert
 * enum, so an alert received from a peer can be named even if this side has no constant for it.
 */
#include "tls/alert.h"

#include <array>
#include <utility>

namespace fernway::tls {
namespace {

constexpr std::array<std::pair<uint8_t, std::string_view>, 28> kNames{{
    {0, "close_notify"},
    {10, "unexpected_message"},
    {20, "bad_record_mac"},
    {22, "record_overflow"},
    {40, "handshake_failure"},
    {42, "bad_certificate"},
    {43, "unsupported_certificate"},
    {44, "certificate_revoked"},
    {45, "certificate_expired"},
    {46, "certificate_unknown"},
    {47, "illegal_parameter"},
    {48, "unknown_ca"},
    {49, "access_denied"},
    {50, "decode_error"},
    {51, "decrypt_error"},
    {70, "protocol_version"},
    {71, "insufficient_security"},
    {80, "internal_error"},
    {86, "inappropriate_fallback"},
    {90, "user_canceled"},
    {100, "no_renegotiation"},
    {109, "missing_extension"},
    {110, "unsupported_extension"},
    {112, "unrecognized_name"},
    {113, "bad_certificate_status_response"},
    {115, "unknown_psk_identity"},
    {116, "certificate_required"},
    {120, "no_application_protocol"},
}};

class AlertCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "tls alert"; }
    std::string message(int code) const override { return alertName(static_cast<uint8_t>(code)); }
};

}  // namespace

std::string alertName(uint8_t code) {
    for (const auto& [c, name] : kNames)
        if (c == code) return std::string(name);
    return "alert " + std::to_string(code);
}

const std::error_category& alertCategory() {
    // Error categories compare by address, so this one static object has to serve every caller; a
    // second instance would make alertFor miss its own errors.
    static const AlertCategory category;
    return category;
}

Alert alertFor(const base::Error& e) {
    // The category is compared first because a bare number is ambiguous: a value of 40 from
    // another category would otherwise go out as handshake_failure.
    if (e.code().category() == alertCategory()) return static_cast<Alert>(e.code().value());
    return Alert::internalError;
}

}  // namespace fernway::tls
