// The check before connecting: can the server be reached over TCP, and does it complete the
// camouflaged handshake? Its failure only explains; Connect goes on regardless, except for a
// server whose key changed.
#pragma once

#include <memory>
#include <stop_token>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "reality/pin.h"

namespace fernway::app {

// Bounded to 15 seconds in all; a stop request ends it within a fraction of a second with
// "operation was canceled". The dials run on `executor`, the caller waits outside it.
base::Status testConnection(const nlohmann::json& params, std::shared_ptr<reality::PinStore> pins,
                            boost::asio::thread_pool& executor, std::stop_token cancel);

}  // namespace fernway::app
