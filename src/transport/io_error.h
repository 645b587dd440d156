// Socket and parser errors in the words the log uses for them ("EOF", "i/o timeout").
#pragma once

#include <boost/system/error_code.hpp>

#include "base/error.h"

namespace fernway::transport {

base::Error ioError(const boost::system::error_code& ec);

}  // namespace fernway::transport
