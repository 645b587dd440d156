/*
 * Turns Asio and Beast error codes into base::Error values that keep the original code; a closed
 * socket stream and a finished HTTP stream both become "EOF".
 */
#include "transport/io_error.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

namespace fernway::transport {

base::Error ioError(const boost::system::error_code& ec) {
    if (ec == boost::beast::error::timeout) return base::Error("i/o timeout", ec);
    if (ec == boost::asio::error::eof || ec == boost::beast::http::error::end_of_stream)
        return base::Error("EOF", ec);
    return base::Error(ec.message(), ec);
}

}  // namespace fernway::transport
