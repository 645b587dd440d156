// The camouflaged TLS dialer: TCP, then a TLS handshake whose ClientHello is a browser's, sent
// under a server name taken from the configured list and asking the server to prove it holds
// the configured key (key_proof.h); then, for a server that did not prove it, the certificate's
// names are checked, and its key against the pinned one (see pin.h).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "base/error.h"
#include "reality/config.h"
#include "reality/session_id.h"
#include "tls/handshake_info.h"
#include "transport/conn.h"

namespace fernway::reality {

namespace asio = boost::asio;

// One per tunnel session; it must outlive its dials and the connections they return.
class Client {
public:
    explicit Client(Config config);

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    static constexpr std::chrono::seconds kConnectTimeout{15};
    // Bounds the handshake when the session gives no deadline of its own.
    static constexpr std::chrono::seconds kHandshakeDeadline{10};

    // TCP to `address`, then the browser-preset handshake under the next server name, then who
    // the server is (verifyServer). With a rotation interval and at least two names, the
    // connection is a RotatingConn. Every failure closes what was opened.
    asio::awaitable<base::Result<std::shared_ptr<transport::Conn>>> Dial(transport::DialContext ctx, std::string network, std::string address);

    // Names are drawn at random (true) or in turn (false) from now on.
    void SetRotateSNI(bool enabled);

    // The name for the next connection: ServerName when no names are configured, else one of
    // ClientSNINames, at random or in turn.
    std::string getSNI();

    // Checks the leaf certificate's names against the names this dialer may use.
    base::Status verifyCertificate(const tls::HandshakeInfo& state) const;

    // A server that proved it holds the configured key is authenticated, and remembered so; one
    // that did not is refused with an error beginning with kKeyNotProven when the configuration
    // requires the proof or the server gave it before, and is otherwise held to its names and pin.
    base::Result<Trust> verifyServer(const std::string& dialed, const tls::HandshakeInfo& state,
                                     const ProofRequest& proof) const;

    // Holds the leaf certificate's key to the configured pin, else to the one remembered for the
    // address (PinAddress, else `dialed`), which the first connection to an address remembers. A
    // different key fails with an error that begins with kIdentityChanged.
    base::Result<Trust> verifyIdentity(const std::string& dialed, const tls::HandshakeInfo& state) const;

private:
    const std::string& pinAddress(const std::string& dialed) const {
        return config.PinAddress.empty() ? dialed : config.PinAddress;
    }
    base::Error keyNotProven(const std::string& address, const tls::HandshakeInfo& state, const ProofRequest& proof,
                             bool provedBefore) const;

    Config config;                 // RotateSNI is guarded by sniMutex; the rest never changes
    int sniIndex = 0;               // next name when taken in turn
    mutable std::mutex sniMutex;    // guards sniIndex, sniRand and config.RotateSNI
    std::chrono::system_clock::time_point lastSNITime;  // creation time; kept, read by nothing
    std::mt19937_64 sniRand;        // name choice needs no secrecy, only spread
};

Client NewClient(Config config);

}  // namespace fernway::reality
