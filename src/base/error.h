// The one error model of Fernway: an operation returns a value or an Error whose text
// reads from the outermost context to the root cause ("invalid user ID: invalid UUID: ...").
// No exception crosses an operation boundary; the page receives Error::text().
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace fernway::base {

class Error {
public:
    explicit Error(std::string text, std::error_code code = {});

    // Wraps `cause` behind a context: the text becomes "<context>: <cause text>".
    // The cause stays attached, and so does the root cause's system error code.
    static Error wrap(std::string_view context, Error cause);
    // Keeps `cause` attached under a text of any shape that already holds the cause's text
    // (for messages where the cause sits in the middle).
    static Error wrapText(std::string text, Error cause);

    const std::string& text() const { return message; }
    const Error* cause() const { return wrapped.get(); }
    // The system error code of the root cause, if it came from the operating system or a socket.
    std::error_code code() const { return errorCode; }
    // The innermost error of the chain.
    const Error& root() const;

private:
    std::string message;
    std::error_code errorCode;
    std::shared_ptr<const Error> wrapped;
};

// Formats a root error: errorf("invalid UUID length: {}", n).
template <typename... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
    return Error(fmt::format(format, std::forward<Args>(args)...));
}

// Formats a context and wraps the cause behind it: wrapf(err, "invalid user ID").
template <typename... Args>
Error wrapf(Error cause, fmt::format_string<Args...> format, Args&&... args) {
    return Error::wrap(fmt::format(format, std::forward<Args>(args)...), std::move(cause));
}

// A value or an error. Result<void> carries only success or an error.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state(std::move(value)) {}
    Result(Error error) : state(std::move(error)) {}

    bool ok() const { return state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state); }
    const T& value() const& { return std::get<0>(state); }
    T&& value() && { return std::get<0>(std::move(state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state); }

private:
    std::variant<T, Error> state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : failure(std::make_shared<Error>(std::move(error))) {}

    bool ok() const { return failure == nullptr; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *failure; }

private:
    std::shared_ptr<const Error> failure;
};

using Status = Result<void>;

}  // namespace fernway::base

template <>
struct fmt::formatter<fernway::base::Error> : fmt::formatter<std::string_view> {
    auto format(const fernway::base::Error& e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.text(), ctx);
    }
};
