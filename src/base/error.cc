#include "base/error.h"

namespace fernway::base {

Error::Error(std::string text, std::error_code code) : text_(std::move(text)), code_(code) {}

Error Error::wrap(std::string_view context, Error cause) {
    Error outer(fmt::format("{}: {}", context, cause.text_), cause.code_);
    outer.cause_ = std::make_shared<const Error>(std::move(cause));
    return outer;
}

Error Error::wrapText(std::string text, Error cause) {
    Error outer(std::move(text), cause.code_);
    outer.cause_ = std::make_shared<const Error>(std::move(cause));
    return outer;
}

const Error& Error::root() const {
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return *e;
}

}  // namespace fernway::base
