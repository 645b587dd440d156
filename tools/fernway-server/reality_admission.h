// The server's side of the key proof (reality/key_proof.h): whether a ClientHello's session id
// was sealed by a client that knows our public key, with a short id we issued, recently.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "client_hello_view.h"
#include "tls/secret.h"

namespace fernway::server {

struct RealityKeys {
    std::array<std::uint8_t, 32> privateKey{};          // X25519
    std::vector<std::array<std::uint8_t, 8>> shortIds;  // zero-padded, as the session id carries them
    std::chrono::seconds maxTimeDiff{120};              // either way
};

// What an admitted client proved: the auth key our certificate answers with.
struct Admission {
    tls::Secret authKey;
    std::array<std::uint8_t, 3> clientVersion{};
};

// Fails, saying why, for a hello that does not prove it: the fallback then answers it.
base::Result<Admission> admit(const ClientHelloView& hello, const RealityKeys& keys,
                              std::chrono::system_clock::time_point now);

}  // namespace fernway::server
