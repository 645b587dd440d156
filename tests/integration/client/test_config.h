// The client configuration the end-to-end tests use: a reference server on loopback, the test
// certificate's name, and a SOCKS5 listener on any free port.
#pragma once

#include <cstdint>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/client_config.h"

namespace fernway::client {

inline config::ClientConfig testClientConfig(uint16_t serverPort, const char* user) {
    config::ClientConfig c;
    c.Server = fmt::format("127.0.0.1:{}", serverPort);
    c.UserID = user;
    c.Reality.ServerName = "www.example.com";
    c.Reality.PublicKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
    c.Reality.ShortID = "0123456789abcdef";
    c.LocalSocks5 = "127.0.0.1:0";
    EXPECT_TRUE(c.Validate().ok());
    return c;
}

}  // namespace fernway::client
