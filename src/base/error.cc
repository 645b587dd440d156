/*
 * Builds error chains: wrap and wrapText move the cause into a shared const Error and carry its
 * code outward, so the outermost error can be tested by code without walking down to root.
 */
#include "base/error.h"

namespace fernway::base {

Error::Error(std::string text, std::error_code code) : message(std::move(text)), errorCode(code) {}

Error Error::wrap(std::string_view context, Error cause) {
    // Built before `cause` is moved from.
    Error outer(fmt::format("{}: {}", context, cause.message), cause.errorCode);
    outer.wrapped = std::make_shared<const Error>(std::move(cause));
    return outer;
}

Error Error::wrapText(std::string text, Error cause) {
    Error outer(std::move(text), cause.errorCode);
    outer.wrapped = std::make_shared<const Error>(std::move(cause));
    return outer;
}

const Error& Error::root() const {
    const Error* e = this;
    while (e->wrapped) e = e->wrapped.get();
    return *e;
}

}  // namespace fernway::base
