// The server's TLS settings: libssl, with a certificate from files or made on the spot for the
// configured names, so a test or a demo needs no files.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include "base/error.h"
#include "options.h"

namespace fernway::server {

base::Status configureTls(boost::asio::ssl::context& context, const Options& options);

}  // namespace fernway::server
