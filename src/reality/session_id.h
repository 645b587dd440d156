// The client's side of the key proof (key_proof.h): sealing the session id of a ClientHello.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "tls/client_connection.h"
#include "tls/client_hello.h"
#include "tls/secret.h"

namespace fernway::reality {

// This program's version, the first three parts of it, as the session id carries it.
extern const std::array<uint8_t, 3> kClientVersion;

// Seals the session id of `hello`'s first ClientHello (drawn here if it was not yet) for the
// server's X25519 public key, with the short id and `now`, and returns the auth key the server's
// certificate must prove. Fails, leaving the hello as drawn, when the hello carries no X25519
// share (a TLS 1.2-only preset) or the short id does not fit.
base::Result<tls::Secret> sealSessionId(tls::ClientHelloBuilder& hello, std::span<const uint8_t, 32> serverPublicKey,
                                        std::span<const uint8_t> shortId, std::chrono::system_clock::time_point now);

// What one dial asks of the server: the auth key its certificate must prove, or, when the hello
// could not carry the question, why not. Installed on the connection before the handshake.
struct ProofRequest {
    std::optional<tls::Secret> authKey;
    std::string unavailable;

    void installOn(tls::ClientConnection& connection) const;
};

// sealSessionId for a configured public key of 32 bytes; anything that keeps the hello from
// asking leaves it as drawn and says why.
ProofRequest requestProof(tls::ClientHelloBuilder& hello, std::span<const uint8_t> serverPublicKey,
                          std::span<const uint8_t> shortId, std::chrono::system_clock::time_point now);

}  // namespace fernway::reality
