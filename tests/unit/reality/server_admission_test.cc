// The reference server's reading of a client's first record and its admission of the hello:
// against hellos the client sealed, and every way one can fall short.
#include <gtest/gtest.h>

#include "client_hello_view.h"
#include "reality/session_id.h"
#include "reality_admission.h"
#include "tls/key_exchange.h"

namespace fernway::server {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::system_clock;

// The same bytes that Keys puts on its list of issued short ids, so a flight sealed with this
// default passes that check.
const Bytes kShortId{0x01, 0x23};

// A server's key pair made from one fill byte, so that the same byte gives the same keys in every
// run and another byte gives an unrelated pair.
struct Keys {
    explicit Keys(std::uint8_t fill = 0x42) {
        std::fill(keys.privateKey.begin(), keys.privateKey.end(), fill);
        keys.shortIds.push_back({0x01, 0x23});
        // The public half is derived from the private one, not written down, so the two cannot
        // drift apart. The client side of a test gets only publicKey; the server side gets keys.
        auto share = tls::KeyShare::fromX25519PrivateKey(keys.privateKey).value();
        std::copy(share.publicKey().begin(), share.publicKey().end(), publicKey.begin());
    }
    RealityKeys keys;
    std::array<std::uint8_t, 32> publicKey{};
};

Bytes record(const Bytes& message) {
    // The five bytes of a TLS record header: the handshake type, a version, and the length with
    // its high byte first. A message of 517 bytes, 0x0205, gives 02 05. Two length bytes can
    // express at most 65535.
    Bytes out{0x16, 0x03, 0x01, static_cast<std::uint8_t>(message.size() >> 8),
              static_cast<std::uint8_t>(message.size())};
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

// The first record of a hello `browser` sealed for `publicKey` at `sent`.
Bytes sealedFlight(tls::Browser browser, std::span<const std::uint8_t, 32> publicKey, Clock::time_point sent,
                   const Bytes& shortId = kShortId) {
    tls::ClientHelloBuilder hello(browser, "www.example.com");
    // The seal has to come before first(), because the session id it fills in is part of the bytes
    // that first() returns.
    EXPECT_TRUE(reality::sealSessionId(hello, publicKey, shortId, sent).ok());
    return record(hello.first().value());
}

TEST(Admission, AdmitsWhatTheClientSealedForUs) {
    Keys k;
    // One instant serves for sealing and for admission, so the clocks differ by zero and the
    // running time of the test plays no part.
    const auto now = Clock::now();
    for (auto browser : {tls::Browser::chrome120, tls::Browser::firefox120, tls::Browser::chromeLatest}) {
        // Kept in a named variable for as long as the hello is used, since the parsed hello refers
        // to these bytes instead of owning them.
        const Bytes flight = sealedFlight(browser, k.publicKey, now);
        auto hello = parseClientHello(flight);
        ASSERT_TRUE(hello.ok()) << hello.error().text();
        EXPECT_EQ(hello->serverName, "www.example.com");
        auto admitted = admit(*hello, k.keys, now);
        ASSERT_TRUE(admitted.ok()) << admitted.error().text();
        // The version can only come out of the opened session id, so this shows that the note was
        // decrypted and not merely accepted.
        EXPECT_EQ(admitted->clientVersion, reality::kClientVersion);
    }
}

TEST(Admission, SaysWhyAHelloFallsShort) {
    Keys k, other(0x43);
    const auto now = Clock::now();
    // The cases go through the checks one at a time: the key, the short id, the clock in both
    // directions, and the protocol version. The flight sealed for the other key has a valid time
    // and short id, so only the key can be at fault.
    const struct {
        const char* why;
        Bytes flight;
        Clock::time_point at;
        std::string error;
    } cases[] = {
        {"sealed for another key", sealedFlight(tls::Browser::chrome120, other.publicKey, now), now,
         "the session id was not sealed under this key"},
        {"a short id we did not issue", sealedFlight(tls::Browser::chrome120, k.publicKey, now, {0x01, 0x24}), now,
         "its short id is not one of ours"},
        {"a clock too far behind", sealedFlight(tls::Browser::chrome120, k.publicKey, now - 121s), now,
         "its clock is -121 s off"},
        {"a clock too far ahead", sealedFlight(tls::Browser::chrome120, k.publicKey, now + 121s), now,
         "its clock is 121 s off"},
        {"no TLS 1.3", record(tls::ClientHelloBuilder(tls::Browser::android11, "www.example.com").first().value()), now,
         "it does not offer TLS 1.3"},
    };
    for (const auto& c : cases) {
        // Every flight here is a well-formed hello and has to parse. The refusal then comes from
        // admit, not from the parser.
        auto hello = parseClientHello(c.flight);
        ASSERT_TRUE(hello.ok()) << c.why;
        auto admitted = admit(*hello, k.keys, c.at);
        ASSERT_FALSE(admitted.ok()) << c.why;
        EXPECT_EQ(admitted.error().text(), c.error) << c.why;
    }
    // Within the window either way is fine.
    for (auto skew : {-120s, 120s}) {
        const Bytes flight = sealedFlight(tls::Browser::chrome120, k.publicKey, now + skew);  // the view points into it
        EXPECT_TRUE(admit(parseClientHello(flight).value(), k.keys, now).ok()) << skew.count();
    }
}

TEST(ClientHelloView, TakesTheX25519PartOfAHybridShareWhenItStandsAlone) {
    tls::ClientHelloBuilder builder(tls::Browser::chromeLatest, "www.example.com");
    Bytes message = builder.first().value();
    // The hybrid share ends with its 32-byte X25519 key, after the ML-KEM part. Both shares are
    // copied from the builder now, to be compared with what the parser picks out.
    const auto hybrid = builder.keyShare(tls::group::x25519MlKem768)->publicKey();
    const auto x25519 = builder.keyShare(tls::group::x25519)->publicKey();
    // Rename the X25519 entry's group, so that only the hybrid share carries an X25519 key.
    const Bytes entry{0x00, 0x1d, 0x00, 0x20};
    auto at = std::search(message.begin(), message.end(), entry.begin(), entry.end());
    ASSERT_NE(at, message.end());
    // Turns the group into 0x001e and leaves the length alone, so the list of shares still parses
    // and the entry simply no longer counts as X25519.
    at[1] = 0x1e;
    const Bytes flight = record(message);
    auto hello = parseClientHello(flight);
    ASSERT_TRUE(hello.ok()) << hello.error().text();
    // The last 32 bytes of the hybrid share are the expected key. The next check rules out that
    // the parser took the renamed entry, whose key is still in the message.
    EXPECT_TRUE(std::equal(hello->x25519Key.begin(), hello->x25519Key.end(), hybrid.end() - 32, hybrid.end()));
    EXPECT_FALSE(std::equal(hello->x25519Key.begin(), hello->x25519Key.end(), x25519.begin(), x25519.end()));
}

// The parser takes exactly one complete hello that fills exactly one record. Anything shorter,
// longer or of another type is an error, and nothing is put together from several records.
TEST(ClientHelloView, RefusesAnythingButOneWholeHelloInTheFirstRecord) {
    const Bytes message = tls::ClientHelloBuilder(tls::Browser::chrome120, "www.example.com").first().value();
    Bytes twoMessages = message;
    twoMessages.insert(twoMessages.end(), message.begin(), message.end());
    Bytes alert = record(message);
    alert[0] = 0x15;
    Bytes oversized = record(message);
    oversized[3] = 0x40, oversized[4] = 0x01;  // 16385 bytes: more than a record may hold
    const Bytes whole = record(message);
    Bytes bodyCut = message;
    // record() writes the length of the shortened message, so the record is consistent in itself.
    // The hello's own header still promises one byte more than there is.
    bodyCut.pop_back();
    const struct {
        const char* why;
        Bytes flight;
    } cases[] = {
        {"nothing yet", {}},
        {"a header alone", Bytes(whole.begin(), whole.begin() + 5)},
        {"the record cut short", Bytes(whole.begin(), whole.end() - 1)},
        {"not a handshake record", alert},
        {"an oversized record", oversized},
        {"two messages in the record", record(twoMessages)},
        {"the hello longer than its record", record(bodyCut)},
        {"plain HTTP", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}},
    };
    for (const auto& c : cases) EXPECT_FALSE(parseClientHello(c.flight).ok()) << c.why;
    // The size counts the five header bytes as well as the message. With only two bytes the length
    // field has not arrived yet, and the answer is 0, so a caller can tell that it has to read on.
    EXPECT_EQ(firstRecordSize(whole), message.size() + 5);
    EXPECT_EQ(firstRecordSize(Bytes{0x16, 0x03}), 0u);
}

}  // namespace
}  // namespace fernway::server
