// fernway-tlsprobe: dials a TLS server with one of the browser fingerprints and prints what was
// negotiated, with the pin of the server's certificate key, and the rule by which a client would
// know the server: it proved it holds the given public key, or its key is the given pin, or it is
// trusted on first use. Operators use it to check a server before pointing clients at it, and to
// give clients the pin.
//
//   fernway-tlsprobe host:port [--fingerprint chrome|firefox|safari|ios|android|edge|chrome_latest]
//                              [--sni name] [--public-key KEY] [--short-id HEX] [--pin PIN]
//                              [--timeout seconds]
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio.hpp>
#include <fmt/format.h>

#include "config/short_id.h"
#include "crypto/public_key.h"
#include "reality/pin.h"
#include "reality/session_id.h"
#include "tls/cipher_suite.h"
#include "tls/client_hello.h"
#include "tls/stream.h"
#include "transport/host_port.h"
#include "transport/tcp_dial.h"

namespace asio = boost::asio;
using namespace fernway;
using Clock = std::chrono::steady_clock;

// For the name lookup and the connect together.
constexpr auto kConnectLimit = std::chrono::seconds(10);

namespace {

// What the command line asked for. parse fills it, and main keeps it alive while probe reads it by
// reference.
struct Options {
    std::string host, port;
    tls::Browser browser = tls::Browser::chrome120;
    std::string sni;
    // Tells an explicitly empty --sni from a missing one: the first stays empty, the second falls
    // back to the host.
    bool sniGiven = false;
    // Limits the whole run, from lookup to shutdown. Connecting is also held to kConnectLimit, so
    // --timeout 30 still allows only 10 seconds for lookup and connect, while --timeout 5 ends
    // everything after 5.
    int timeoutSeconds = 10;
    std::optional<crypto::PublicKey> publicKey;  // the server must prove it holds it
    std::vector<uint8_t> shortId;
    std::optional<reality::Pin> pin;
};

constexpr const char* kUsage =
    "usage: fernway-tlsprobe host:port [--fingerprint chrome|firefox|safari|ios|android|edge|chrome_latest]\n"
    "                        [--sni name] [--public-key KEY] [--short-id HEX] [--pin PIN] [--timeout seconds]\n";

// Names match exactly, including case. An unknown name gives nullopt, which parse turns into the
// usage text instead of choosing a default.
std::optional<tls::Browser> browserNamed(std::string_view name) {
    struct Entry {
        std::string_view name;
        tls::Browser browser;
    };
    static constexpr Entry kNames[] = {{"chrome", tls::Browser::chrome120},
                                       {"firefox", tls::Browser::firefox120},
                                       {"safari", tls::Browser::safari16},
                                       {"ios", tls::Browser::ios14},
                                       {"android", tls::Browser::android11},
                                       {"edge", tls::Browser::edge85},
                                       {"chrome_latest", tls::Browser::chromeLatest}};
    for (const auto& e : kNames)
        if (e.name == name) return e.browser;
    return std::nullopt;
}

// "host:port" or "[v6 literal]:port".
bool splitHostPort(std::string_view text, Options& o) {
    // Both parts must be present, since there is no default port. `o` is written only on success,
    // so a rejected argument leaves it as it was.
    auto split = fernway::transport::SplitHostPort(text);
    if (!split || split->host.empty() || split->port.empty()) return false;
    o.host = std::move(split->host);
    o.port = std::move(split->port);
    return true;
}

// Returns nullopt on the first argument it cannot use, and main then prints the usage. Options and
// the target may come in any order. A repeated option overrides the earlier one, but a second
// host:port is refused.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    bool target = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Guards every argv[++i] below. An option that comes last without its value matches none
        // of the option branches, so nothing is read past the arguments.
        const bool hasValue = i + 1 < argc;
        if (arg == "--fingerprint" && hasValue) {
            auto b = browserNamed(argv[++i]);
            if (!b) return std::nullopt;
            o.browser = *b;
        } else if (arg == "--sni" && hasValue) {
            o.sni = argv[++i];
            o.sniGiven = true;
        } else if (arg == "--public-key" && hasValue) {
            auto key = crypto::PublicKeyFromBase64(argv[++i]);
            if (!key) return std::nullopt;
            o.publicKey = *key;
        } else if (arg == "--short-id" && hasValue) {
            auto id = config::ScanShortID(argv[++i]);
            if (!id) return std::nullopt;
            o.shortId = std::move(*id);
        } else if (arg == "--pin" && hasValue) {
            auto pin = config::ParseKeyPin(argv[++i]);
            if (!pin) return std::nullopt;
            o.pin = *pin;
        } else if (arg == "--timeout" && hasValue) {
            o.timeoutSeconds = std::atoi(argv[++i]);
            // atoi gives 0 for text that does not start with a number, so "abc" is refused here
            // along with 0 and negative values.
            if (o.timeoutSeconds <= 0) return std::nullopt;
        } else if (!target && splitHostPort(arg, o)) {
            target = true;
        } else {
            return std::nullopt;
        }
    }
    if (!target) return std::nullopt;
    // Done after the loop because --sni may come before or after the target.
    if (!o.sniGiven) o.sni = o.host;
    return o;
}

std::string versionName(uint16_t v) {
    return v == tls::kTls13 ? "TLS 1.3" : v == tls::kTls12 ? "TLS 1.2" : fmt::format("0x{:04x}", v);
}

std::string groupName(uint16_t g) {
    switch (g) {
    case tls::group::x25519: return "x25519 (0x001d)";
    case tls::group::secp256r1: return "secp256r1 (0x0017)";
    case tls::group::secp384r1: return "secp384r1 (0x0018)";
    case tls::group::x25519MlKem768: return "X25519MLKEM768 (0x11ec)";
    }
    // A group without a name here is still reported, by its number: 0x001e prints as "0x001e".
    return fmt::format("0x{:04x}", g);
}

// The text starts with a space because print puts it straight after the certificate count, as in
// "2 (compressed with brotli)". With 0, meaning no compression, nothing is added.
std::string compressionNote(uint16_t algorithm) {
    switch (algorithm) {
    case 0: return "";
    case 1: return " (compressed with zlib)";
    case 2: return " (compressed with brotli)";
    case 3: return " (compressed with zstd)";
    }
    return fmt::format(" (compressed with algorithm {})", algorithm);
}

// The value for a server entry's pinned public key, from the leaf certificate.
std::string pinText(const tls::HandshakeInfo& info) {
    // The server's own certificate comes first in the list, so front() is the one whose key is
    // pinned. Text in parentheses marks the cases where there is no pin to copy.
    if (info.peerCertificates.empty()) return "(no certificate)";
    auto pin = reality::pinOfCertificate(info.peerCertificates.front());
    return pin ? config::FormatKeyPin(*pin) : fmt::format("({})", pin.error().text());
}

// The rule a client would know the server by; an error where none holds: a server that was to
// prove the public key and did not, or a key other than the pin.
base::Result<reality::Trust> trustOf(const Options& o, const tls::HandshakeInfo& info,
                                     const reality::ProofRequest& proof) {
    // The order sets the precedence. A proven key settles the matter and the pin is not looked at.
    // If a public key was given but not proven, the result is an error even where --pin would
    // match, so a pin cannot stand in for the missing proof.
    if (info.leafAuthenticated) return reality::Trust::key;
    // Separates two causes: either the hello could not carry the request, and `unavailable` says
    // why, or it did and the certificate came back without the proof.
    if (o.publicKey)
        return base::errorf("{}: {}", reality::kKeyNotProven,
                            proof.unavailable.empty() ? "its certificate does not carry the proof"
                                                      : "the hello could not ask for it: " + proof.unavailable);
    // Reached only when neither a public key was given nor the leaf authenticated. With no pin
    // either, there is nothing to compare the server with.
    if (!o.pin) return reality::Trust::firstUse;
    if (info.peerCertificates.empty()) return base::errorf("no certificate to hold to the pin");
    auto key = reality::pinOfCertificate(info.peerCertificates.front());
    if (!key) return key.error();
    // Both pins go into the message, so an operator can see whether the server's key has changed
    // or the wrong pin was typed.
    if (*key != *o.pin)
        return base::errorf("the server's key is {}, not the pinned {}", config::FormatKeyPin(*key),
                            config::FormatKeyPin(*o.pin));
    return reality::Trust::pinned;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print(const Options& o, const tls::HandshakeInfo& info, reality::Trust trust, Clock::duration connect,
           Clock::duration handshake) {
    const auto name = tls::nameOf(o.browser);
    fmt::print("fingerprint  {} {}\n", name.client, name.version);
    fmt::print("server name  {}\n", info.serverName.empty() ? "(none sent)" : info.serverName);
    fmt::print("version      {}\n", versionName(info.version));
    fmt::print("cipher       {}\n", tls::cipherSuiteName(info.cipherSuite));
    fmt::print("group        {}{}\n", groupName(info.group), info.helloRetried ? " (after HelloRetryRequest)" : "");
    fmt::print("alpn         {}\n", info.alpn.empty() ? "(none)" : info.alpn);
    fmt::print("common name  {}\n", info.leafCommonName.empty() ? "(none)" : info.leafCommonName);
    fmt::print("dns names    {}\n", info.leafDnsNames.empty() ? "(none)" : fmt::format("{}", fmt::join(info.leafDnsNames, ", ")));
    fmt::print("certificates {}{}\n", info.peerCertificates.size(), compressionNote(info.certificateCompression));
    fmt::print("pin          {}\n", pinText(info));
    fmt::print("trust        {}\n", reality::trustText(trust));
    fmt::print("connect      {:.1f} ms\n", millis(connect));
    fmt::print("handshake    {:.1f} ms\n", millis(handshake));
}

// Gives the exit status: 0 when the handshake succeeded and a trust rule held, otherwise 1 with
// the reason on stderr. `o` is a reference held across suspensions, so the caller's options must
// outlive the coroutine.
asio::awaitable<int> probe(const Options& o) {
    const auto start = Clock::now();
    // The deadline is a point in time and not a duration, so whatever the lookup uses up is no
    // longer available to the connect.
    auto dialed = co_await transport::dialTcp({}, transport::IpFamily::any, o.host, o.port, start + kConnectLimit);
    if (const auto* failure = std::get_if<transport::DialFailure>(&dialed)) {
        // A lookup error is printed with its own text, because no connection was tried; other
        // failures name the host and port that were dialled.
        if (failure->lookup)
            fmt::print(stderr, "{}\n", failure->lookup->text());
        else
            fmt::print(stderr, "connect {}: {}\n", transport::JoinHostPort(o.host, o.port),
                       failure->timedOut ? "i/o timeout" : failure->code.message());
        co_return 1;
    }
    // Ends the connect time and starts the handshake time, which therefore includes building the
    // hello and preparing the proof.
    const auto connected = Clock::now();
    tls::ClientHelloBuilder hello(o.browser, o.sni);
    reality::ProofRequest proof;
    // Must run before the hello is moved into the stream, as the request for proof is made on the
    // hello itself. Without --public-key, `proof` keeps its defaults.
    if (o.publicKey) proof = reality::requestProof(hello, *o.publicKey, o.shortId, std::chrono::system_clock::now());
    tls::Stream<asio::ip::tcp::socket> stream(std::get<asio::ip::tcp::socket>(std::move(dialed)), std::move(hello));
    // Has to come before the handshake, during which the server's certificate arrives and is
    // judged.
    proof.installOn(stream.connection());
    auto [hec] = co_await stream.async_handshake(asio::as_tuple(asio::use_awaitable));
    const auto done = Clock::now();
    if (hec) {
        // The stream's own error says more than the error code, so the code's message is used only
        // when the stream recorded none.
        fmt::print(stderr, "handshake failed: {}\n", stream.lastError() ? stream.lastError()->text() : hec.message());
        co_return 1;
    }
    const tls::HandshakeInfo& info = stream.info();
    auto trust = trustOf(o, info, proof);
    print(o, info, trust ? *trust : reality::Trust::firstUse, connected - start, done - connected);
    // The result of the shutdown is dropped: the verdict is already settled, and a server that
    // closes abruptly should not change it.
    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
    if (!trust) {
        fmt::print(stderr, "{}\n", trust.error().text());
        co_return 1;
    }
    co_return 0;
}

}  // namespace

// Exit codes: 2 for a command line that cannot be used, 1 for a failed or timed-out probe or a
// server that meets no trust rule, 0 for success.
int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        fmt::print(stderr, "{}", kUsage);
        return 2;
    }
    asio::io_context io;
    // Starts as failure, so an exception that escapes probe leaves the exit code at 1.
    int status = 1;
    asio::co_spawn(io, probe(*options), [&status](std::exception_ptr e, int rc) {
        if (!e) status = rc;
    });
    // Returns early once the probe is done, because the context then has no work left and counts
    // as stopped. If it is not stopped afterwards, the time ran out with the probe still waiting.
    // `options` is declared before `io`, so it is still there when the context destroys the
    // suspended coroutine.
    io.run_for(std::chrono::seconds(options->timeoutSeconds));
    if (!io.stopped()) {
        fmt::print(stderr, "timed out after {} s\n", options->timeoutSeconds);
        return 1;
    }
    return status;
}
