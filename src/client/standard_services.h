// The services a session of the desktop application runs beside its SOCKS5 listener. Whoever
// builds a session picks its services: the application and the command-line client take these,
// a test only what it needs; a service left out is absent (Client::service<T>() is null).
#pragma once

#include <memory>

#include "client/session/session_services.h"
#include "platform/system_proxy_settings.h"

namespace fernway::client {

// In start order: the HTTP bridge (127.0.0.1:8888), the system proxy switch over
// `proxySettings` (null: the desktop's own), DNS protection, WebRTC protection, payload compression (also as the
// Compressor the payload layer asks for) and traffic obfuscation (also as the Obfuscator).
SessionServices standardServices(std::shared_ptr<platform::SystemProxySettings> proxySettings = nullptr);

}  // namespace fernway::client
