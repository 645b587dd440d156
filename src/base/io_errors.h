// How socket-level errors are told apart, in one place: Asio reports boost::system codes, our
// interfaces carry std::error_code, and both must agree on what end of stream is.
#pragma once

#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

namespace fernway::base {

inline std::error_code endOfStream() { return boost::system::error_code(boost::asio::error::eof); }

inline bool isEndOfStream(std::error_code error) { return error == endOfStream(); }
inline bool isTimeout(std::error_code error) {
    return error == std::errc::timed_out || error == std::error_code(boost::system::error_code(boost::asio::error::timed_out));
}
// The connection was closed under a pending operation, by this process.
inline bool isClosedLocally(std::error_code error) {
    return error == std::error_code(boost::system::error_code(boost::asio::error::operation_aborted)) ||
           error == std::error_code(boost::system::error_code(boost::asio::error::bad_descriptor));
}
// What an operation on a connection this process already closed fails with.
inline std::error_code useOfClosedConnection() {
    return boost::system::error_code(boost::asio::error::bad_descriptor);
}
// Conditions worth one more try after a short pause.
inline bool isTemporary(std::error_code error) {
    return error == std::errc::resource_unavailable_try_again || error == std::errc::interrupted ||
           error == std::errc::no_buffer_space;
}

}  // namespace fernway::base
