/*
 * Dials a server under a chosen name and decides how far to trust it before the connection is
 * handed out. Dial picks the name, prepares the proof request, runs the handshake under a deadline
 * and passes the result to verifyServer. A proven key settles the matter there; otherwise the
 * server is refused through keyNotProven or has to pass verifyCertificate and then verifyIdentity.
 * Both the proof and the pin checks use the store in config.Pins, and without one nothing is
 * remembered between connections.
 */
#include "reality/client.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "reality/rotating_conn.h"
#include "transport/tcp_dial.h"
#include "reality/tls_conn.h"

namespace fernway::reality {
namespace {

// The flag tells where the expected key came from, and with it the remedy: a pinned key is changed
// in the settings, a remembered one is replaced by accepting the new identity.
base::Error identityChanged(const std::string& address, const Pin& presented, const Pin& expected, bool configured) {
    return base::errorf(
        "{}: {} presented the key {}, not the {} {}. Someone on the path may be impersonating it, so "
        "connections to it are refused. {} only if the server's operator confirms that its key changed.",
        kIdentityChanged, address, config::FormatKeyPin(presented), configured ? "pinned" : "remembered",
        config::FormatKeyPin(expected),
        configured ? "Change the pinned public key in the server's settings"
                   : "Accept the new identity in the app");
}

uint64_t nanosecondsSinceEpoch(std::chrono::system_clock::time_point t) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

}  // namespace

// Members are initialized in the order of their declaration, so lastSNITime must stay declared
// before sniRand, whose seed is read from it.
Client::Client(Config given)
    : config(std::move(given)), lastSNITime(std::chrono::system_clock::now()), sniRand(nanosecondsSinceEpoch(lastSNITime)) {}

// Client can be neither copied nor moved; this works because the returned temporary is built
// directly in the caller's object.
Client NewClient(Config config) { return Client(std::move(config)); }

void Client::SetRotateSNI(bool enabled) {
    std::lock_guard lock(sniMutex);
    config.RotateSNI = enabled;
    base::logf("[Reality] SNI rotation set to: {}", enabled);
}

std::string Client::getSNI() {
    std::lock_guard lock(sniMutex);
    const auto& names = config.ClientSNINames;
    if (names.empty()) return config.ServerName;
    // The distribution includes both ends, hence size() - 1; the check for an empty list above
    // keeps that from wrapping around.
    if (config.RotateSNI) return names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(sniRand)];
    std::string name = names[static_cast<size_t>(sniIndex)];
    // With three names the index runs 0, 1, 2, 0. Random draws leave it alone, so switching back
    // to turns goes on where it stopped.
    sniIndex = (sniIndex + 1) % static_cast<int>(names.size());
    return name;
}

asio::awaitable<base::Result<std::shared_ptr<transport::Conn>>> Client::Dial(transport::DialContext ctx, std::string network,
                                                                  std::string address) {
    auto socket = co_await transport::connectTcp(ctx.stop, network, address, kConnectTimeout);
    if (!socket) co_return base::wrapf(socket.error(), "failed to dial");
    // Taken now because the socket is moved into the TLS stream below, while the rotating wrapper
    // still needs its executor.
    auto executor = socket->get_executor();

    std::string serverName = getSNI();
    // Covers an empty entry in ClientSNINames, which getSNI returns as it stands.
    if (serverName.empty()) serverName = config.ServerName;
    tls::ClientHelloBuilder hello(config.ClientHelloID(), serverName);
    // Has to come before hello is moved into the stream. The same proof object then serves the
    // handshake and verifyServer, which must judge the answer to this very request.
    const ProofRequest proof = requestProof(hello, config.PublicKey, config.ShortID, std::chrono::system_clock::now());
    // Chain verification stays off by design: the key proof, or else the names and the pinned
    // key, are checked below instead.
    auto conn = std::make_shared<TlsConn>(TlsConn::Stream(std::move(*socket), std::move(hello)));
    // Without a session deadline the handshake gets 10 seconds from this point; the time spent on
    // the TCP connect, up to 15 seconds, does not count against it.
    if (auto set = conn->SetDeadline(ctx.deadline.value_or(std::chrono::steady_clock::now() + kHandshakeDeadline)); !set) {
        (void)conn->Close();
        co_return base::wrapf(set.error(), "failed to set deadline");
    }
    // Not tied to the session's cancellation: the deadline alone bounds the handshake.
    if (auto handshake = co_await conn->Handshake(proof); !handshake) {
        (void)conn->Close();
        co_return base::wrapf(handshake.error(), "TLS handshake failed");
    }
    (void)conn->SetDeadline(std::nullopt);
    auto trust = verifyServer(address, conn->state(), proof);
    if (!trust) {
        (void)conn->Close();
        co_return trust.error();
    }
    conn->setTrust(*trust);
    if (!conn->state().complete) {
        (void)conn->Close();
        co_return base::errorf("TLS handshake not complete");
    }
    // Rotation needs a positive interval and a second name to change to; otherwise the plain
    // connection is returned.
    if (config.SNIRotateInterval.count() > 0 && config.ClientSNINames.size() >= 2)
        co_return RotatingConn::wrapWithRotation(std::move(conn), *this, ctx, config.SNIRotateInterval, executor);
    co_return std::shared_ptr<transport::Conn>(std::move(conn));
}

base::Status Client::verifyCertificate(const tls::HandshakeInfo& state) const {
    if (state.peerCertificates.empty()) return base::errorf("no peer certificates");
    // The list may hold duplicates and empty names, for instance when the handshake used
    // ServerName itself. The lookup ignores the empty ones, and the error text below lists each
    // name once.
    std::vector<std::string> allowed{state.serverName.empty() ? config.ServerName : state.serverName, config.ServerName};
    allowed.insert(allowed.end(), config.ClientSNINames.begin(), config.ClientSNINames.end());
    // Exact bytes only: no wildcard expansion, no case folding. An empty name names nothing.
    auto isAllowed = [&](const std::string& name) {
        return !name.empty() && std::find(allowed.begin(), allowed.end(), name) != allowed.end();
    };
    if (std::any_of(state.leafDnsNames.begin(), state.leafDnsNames.end(), isAllowed)) return {};
    if (isAllowed(state.leafCommonName)) return {};
    std::vector<std::string> listed;
    for (const auto& name : allowed)
        if (!name.empty() && std::find(listed.begin(), listed.end(), name) == listed.end()) listed.push_back(name);
    return base::errorf("certificate names none of the expected names ({})", fmt::join(listed, ", "));
}

base::Result<Trust> Client::verifyServer(const std::string& dialed, const tls::HandshakeInfo& state,
                                         const ProofRequest& proof) const {
    const std::string& address = pinAddress(dialed);
    // The proof is enough by itself, so trouble with the store does not refuse the connection
    // here. The store is written only when it could be read and held no earlier proof, which
    // spares a write on later connections.
    if (state.leafAuthenticated) {
        if (!config.Pins) return Trust::key;
        auto remembered = config.Pins->provedKey(address);
        if (remembered && !*remembered) {
            if (auto kept = config.Pins->rememberProvedKey(address); !kept)
                base::logf("[Reality] ⚠️  Could not remember that {} proved its key: {}", address, kept.error());
            else
                base::logf(
                    "[Reality] {} proved it holds the configured key; from now on every connection must prove it",
                    address);
        }
        return Trust::key;
    }
    bool provedBefore = false;
    if (config.Pins) {
        auto remembered = config.Pins->provedKey(address);
        // Unlike in the proven case, an unreadable store refuses the connection: it might hold an
        // earlier proof, and carrying on would quietly settle for the weaker checks.
        if (!remembered) return remembered.error();
        provedBefore = *remembered;
    }
    if (config.RequireKeyProof || provedBefore) return keyNotProven(address, state, proof, provedBefore);
    // Names come before the key, so on this path a certificate with the wrong names never gets its
    // key remembered as a first use.
    if (auto names = verifyCertificate(state); !names)
        return base::wrapf(names.error(), "certificate verification failed");
    return verifyIdentity(dialed, state);
}

base::Error Client::keyNotProven(const std::string& address, const tls::HandshakeInfo& state, const ProofRequest& proof,
                                 bool provedBefore) const {
    std::string cause;
    // Separates a proof that could not be requested from one that was requested and not given,
    // since only the latter points to a wrong key, a wrong short id or another server.
    if (!proof.unavailable.empty()) {
        cause = "this connection could not ask for it: " + proof.unavailable;
    } else {
        std::vector<std::string> names = state.leafDnsNames;
        if (names.empty() && !state.leafCommonName.empty()) names.push_back(state.leafCommonName);
        cause = fmt::format(
            "its certificate{} does not carry the proof; the configured public key or short id may be wrong, or "
            "another server answered in its place",
            names.empty() ? "" : fmt::format(" for {}", fmt::join(names, ", ")));
    }
    // provedBefore is true only when verifyServer read it from the store, so config.Pins is set
    // here. A certificate whose key cannot be extracted is skipped, and the refusal still follows.
    if (provedBefore && !state.peerCertificates.empty())
        if (auto key = pinOfCertificate(state.peerCertificates.front())) config.Pins->presented(address, *key);
    return base::errorf(
        "{}: {} answered without the proof ({}), so the connection is refused before any request is sent. {}",
        kKeyNotProven, address, cause,
        config.RequireKeyProof ? "The configuration asks every connection for that proof (security \"reality\")."
                               : "It proved it on an earlier connection. Accept the new identity in the app only if "
                                 "the server's operator confirms that the server changed.");
}

base::Result<Trust> Client::verifyIdentity(const std::string& dialed, const tls::HandshakeInfo& state) const {
    // With neither a configured pin nor a store there is nothing to compare with, so the
    // certificate's key is not looked at.
    if (!config.PinnedKey && !config.Pins) return Trust::unchecked;
    const std::string& address = pinAddress(dialed);
    if (state.peerCertificates.empty()) return base::errorf("no peer certificates");
    auto key = pinOfCertificate(state.peerCertificates.front());
    if (!key) return key.error();
    // A configured pin decides alone: the store is neither asked nor changed, even if it remembers
    // another key for this address.
    if (config.PinnedKey) {
        if (*key == *config.PinnedKey) return Trust::pinned;
        return identityChanged(address, *key, *config.PinnedKey, true);
    }
    auto remembered = config.Pins->pinned(address);
    if (!remembered) return remembered.error();
    // The outer result tells whether the store could be read, the inner value whether it has a key
    // for this address. Only a successful read without a key counts as a first use.
    if (!*remembered) {
        // The connection goes on even when the key cannot be kept: it is no less safe than before
        // pinning, and the next connection tries to remember it again.
        if (auto kept = config.Pins->remember(address, *key); !kept)
            base::logf("[Reality] ⚠️  Could not remember the key of {}: {}", address, kept.error());
        else
            base::logf("[Reality] Remembered the key of {}: {}", address, config::FormatKeyPin(*key));
        return Trust::firstUse;
    }
    if (*key == **remembered) return Trust::pinned;
    // The store is told which key was seen, but the remembered one is not replaced here and this
    // connection is refused.
    config.Pins->presented(address, *key);
    return identityChanged(address, *key, **remembered, false);
}

}  // namespace fernway::reality
