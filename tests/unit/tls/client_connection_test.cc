// The handshake state machine driven by a scripted server: the whole TLS 1.3 flight, then every
// rule the client enforces, one bent message at a time.
#include "tls/client_connection.h"

#include <functional>

#include <gtest/gtest.h>

#include "compress.h"
#include "hex.h"
#include "support/tls_scripted_server.h"
#include "tls/alert.h"

namespace fernway::tls {
namespace {

using test::ScriptedServer13;
using Bytes = std::vector<uint8_t>;

// Built on first use and then shared by the tests, so that a key is not generated for each of
// them. The P-256 key fits signature scheme 0x0403, the default in the helpers below.
const test::TestIdentity& identity() {
    static const auto id = test::makeIdentity("P-256");
    return id;
}

// Callers pass the parts in braces, and C++ evaluates a braced list from left to right. The
// flights depend on that: building a message moves the server's transcript and record numbers on,
// so the parts must be made in the order they are sent.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// block writes a length of the given number of bytes in front of whatever the lambda writes.
// extension(0x1234, {}) therefore yields 12 34 00 00, and an extension without data still carries
// its zero length.
Bytes extension(uint16_t type, const Bytes& data) {
    Bytes out;
    Writer w(out);
    w.u16(type);
    w.block(2, [&] { w.bytes(data); });
    return out;
}

// ALPN nests a list length of two bytes around names with a length of one byte each. For "h2" the
// data is 00 03 02 68 32: three bytes of list, holding a name of two.
Bytes alpnExtension(const std::string& name) {
    Bytes data;
    Writer w(data);
    w.block(2, [&] {
        w.block(1, [&] { w.bytes(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size())); });
    });
    return extension(ext::alpn, data);
}

std::string browserLabel(Browser b) {
    const auto n = nameOf(b);
    return std::string(n.client) + " " + std::string(n.version);
}

struct Harness {
    // Runs the client up to its first message: start() queues the ClientHello, the server is built
    // from it, and the bytes are then consumed so that pendingOutput later shows only the client's
    // reaction. EXPECT is used because the fatal ASSERT macros cannot return from a constructor.
    explicit Harness(Browser browser, uint16_t suite = 0x1301)
        : client(ClientHelloBuilder(browser, "www.example.com")) {
        EXPECT_TRUE(client.start().ok());
        auto ch = ScriptedServer13::readClientHello(client.pendingOutput());
        EXPECT_TRUE(ch.has_value());
        server.emplace(std::move(*ch), suite);
        client.consumeOutput(client.pendingOutput().size());
    }

    // Feeds server bytes record by record; application data is collected.
    base::Status feed(const Bytes& bytes) {
        Bytes buf = bytes;
        size_t at = 0;
        while (at < buf.size()) {
            auto r = client.receive(std::span(buf).subspan(at));
            if (!r) return r.error();
            // Nothing consumed means that the rest is not a whole record, and without this exit
            // the loop would spin forever. The leftover is dropped and the status stays ok, so a
            // test that needs a finished handshake has to check handshakeComplete() as well.
            if (r->consumed == 0) break;
            received.append(r->data.begin(), r->data.end());
            at += r->consumed;
        }
        return {};
    }

    // The helpers from here to fullFlight each produce one message of the server's flight.
    // CertificateVerify and Finished cover the messages before them, so they must be called in
    // wire order, once per connection.
    Bytes serverHello() { return server->serverHello(server->serverHelloBody()); }
    // exts is a run of already encoded extensions, as extension() and concat() make them; by
    // default the list is empty.
    Bytes encryptedExtensions(const Bytes& exts = {}) {
        return server->message(HandshakeType::encryptedExtensions, ScriptedServer13::encryptedExtensionsBody(exts));
    }
    Bytes certificate() {
        return server->message(HandshakeType::certificate, ScriptedServer13::certificateBody(identity().der));
    }
    // 0x0403 is ecdsa_secp256r1_sha256. A test passes another scheme to see the client refuse it.
    Bytes certificateVerify(uint16_t scheme = 0x0403) {
        return server->message(HandshakeType::certificateVerify,
                               server->certificateVerifyBody(identity().key.get(), scheme));
    }
    Bytes finished() { return server->finished(server->finishedBody()); }
    Bytes fullFlight() {
        return concat({serverHello(), encryptedExtensions(), certificate(), certificateVerify(), finished()});
    }

    // The last record the client queued, opened by the server (for alerts after ServerHello).
    std::pair<ContentType, Bytes> lastClientRecord() {
        auto opened = server->openClient(client.pendingOutput());
        // With no record opened the result is an empty ChangeCipherSpec, which cannot be mistaken
        // for the alert a test looks for.
        if (opened.records.empty()) return {ContentType::changeCipherSpec, {}};
        return opened.records.back();
    }

    ClientConnection client;
    // Optional because it can only be built once the client's hello has been read in the
    // constructor body.
    std::optional<ScriptedServer13> server;
    // Application data from all feed() calls so far, joined without record boundaries.
    std::string received;
};

TEST(ClientConnectionTest, CompletesTls13AndExchangesData) {
    // The three suites cover AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305, and with 0x1302 also
    // a key schedule on SHA-384 where the others use SHA-256.
    for (uint16_t suite : {0x1301, 0x1302, 0x1303}) {
        Harness h(Browser::chrome120, suite);
        ASSERT_TRUE(h.feed(h.fullFlight()).ok()) << suite;
        ASSERT_TRUE(h.client.handshakeComplete());
        EXPECT_EQ(h.client.info().cipherSuite, suite);
        EXPECT_EQ(h.client.info().group, group::x25519);
        EXPECT_EQ(h.client.info().leafDnsNames, std::vector<std::string>{"www.example.com"});

        // Middlebox compatibility: a ChangeCipherSpec goes out before the encrypted Finished.
        const auto out = h.client.pendingOutput();
        ASSERT_GE(out.size(), 6u);
        // Type 20, version 3.3, length 1 and the single body byte 1: six bytes in the clear.
        EXPECT_EQ(test::hex(out.first(6)), "140303000101");
        // Opening the client's Finished comes before any application data, because the server has
        // to read the client's records in the order they were sealed. Consuming the output
        // afterwards leaves only "ping" for the next call.
        auto opened = h.server->openClient(out);
        EXPECT_TRUE(opened.clientFinishedValid) << suite;
        h.client.consumeOutput(out.size());

        const std::string ping = "ping";
        ASSERT_TRUE(h.client.write(std::span(reinterpret_cast<const uint8_t*>(ping.data()), ping.size())).ok());
        auto app = h.server->openClient(h.client.pendingOutput());
        ASSERT_EQ(app.records.size(), 1u);
        EXPECT_EQ(std::string(app.records[0].second.begin(), app.records[0].second.end()), "ping");

        ASSERT_TRUE(h.feed(h.server->protect(ContentType::applicationData, Bytes{'p', 'o', 'n', 'g'})).ok());
        EXPECT_EQ(h.received, "pong");
    }
}

TEST(ClientConnectionTest, AcceptsOneServerChangeCipherSpecAndTickets) {
    Harness h(Browser::firefox120);
    // This record is unprotected although it arrives after ServerHello, when everything else is
    // encrypted. It must be skipped without disturbing the record numbers or the transcript, or
    // the messages after it would fail.
    const Bytes ccs = test::plaintextRecord(ContentType::changeCipherSpec, Bytes{1});
    ASSERT_TRUE(h.feed(concat({h.serverHello(), ccs, h.encryptedExtensions(), h.certificate(), h.certificateVerify(),
                               h.finished()}))
                    .ok());
    // Read as a ticket, the 40 sevens would announce a ticket length of 0x0707, 1799 bytes, which
    // the message does not hold. The feed still succeeds, so the client does not judge the
    // contents.
    const Bytes ticket = test::handshakeMessage(HandshakeType::newSessionTicket, Bytes(40, 7));
    ASSERT_TRUE(h.feed(h.server->protect(ContentType::handshake, ticket)).ok());
    EXPECT_TRUE(h.client.handshakeComplete());
}

TEST(ClientConnectionTest, CompressedCertificateOnlyWithOfferedAlgorithms) {
    struct Case {
        Browser browser;
        uint16_t algorithm;
        bool accepted;
    };
    // The offer depends on the browser: brotli is accepted from chrome120 and edge85 and zlib from
    // safari16, while the same algorithms are refused where the hello did not list them.
    const Case cases[] = {
        {Browser::chrome120, cert_compression::brotli, true}, {Browser::edge85, cert_compression::brotli, true},
        {Browser::safari16, cert_compression::zlib, true},    {Browser::chrome120, cert_compression::zlib, false},
        {Browser::chrome120, cert_compression::zstd, false},  {Browser::firefox120, cert_compression::brotli, false},
    };
    for (const auto& c : cases) {
        Harness h(c.browser);
        // What gets compressed is the body of a Certificate message, without its four-byte
        // handshake header.
        const Bytes body = ScriptedServer13::certificateBody(identity().der);
        const Bytes packed = test::compress(c.algorithm, body);
        Bytes message;
        Writer w(message);
        // A CompressedCertificate holds the algorithm, the uncompressed length in three bytes and
        // then the packed data behind a three-byte length of its own.
        w.u16(c.algorithm);
        w.u24(static_cast<uint32_t>(body.size()));
        w.block(3, [&] { w.bytes(packed); });
        // The whole flight is built for the refused cases too, but feed() stops at the first
        // error, so the messages after the certificate are never read.
        auto st = h.feed(concat({h.serverHello(), h.encryptedExtensions(),
                                 h.server->message(HandshakeType::compressedCertificate, message),
                                 h.certificateVerify(), h.finished()}));
        SCOPED_TRACE(browserLabel(c.browser) + " algorithm " + std::to_string(c.algorithm));
        EXPECT_EQ(st.ok(), c.accepted) << (st.ok() ? "" : st.error().text());
        if (c.accepted) {
            EXPECT_TRUE(h.client.handshakeComplete());
            EXPECT_EQ(h.client.info().certificateCompression, c.algorithm);
            // The transcript takes the compressed message as it was sent, not the unpacked
            // certificate. A valid client Finished proves that both sides hashed the same bytes.
            EXPECT_TRUE(h.server->openClient(h.client.pendingOutput()).clientFinishedValid);
        } else {
            // An algorithm that was not offered is a protocol error, hence illegal_parameter;
            // bad_certificate is what a failed decompression gives.
            EXPECT_EQ(alertFor(st.error()), Alert::illegalParameter);
        }
    }
}

TEST(ClientConnectionTest, CompressedCertificateBombFailsWithBadCertificate) {
    Harness h(Browser::chrome120);
    const Bytes zeros(8 << 20, 0);
    const Bytes packed = test::compress(cert_compression::brotli, zeros);
    Bytes message;
    Writer w(message);
    w.u16(cert_compression::brotli);
    // 2000 bytes are announced for data that unpacks to 8 MiB, so decompression has to stop on the
    // announced length.
    w.u24(2000);
    w.block(3, [&] { w.bytes(packed); });
    auto st = h.feed(concat({h.serverHello(), h.encryptedExtensions(),
                             h.server->message(HandshakeType::compressedCertificate, message)}));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(alertFor(st.error()), Alert::badCertificate);
    // The ServerHello was accepted, so the alert leaves encrypted and the server has to open it.
    // In the payload 02 is fatal and 2a is 42, bad_certificate.
    auto [type, payload] = h.lastClientRecord();
    EXPECT_EQ(type, ContentType::alert);
    EXPECT_EQ(test::hex(payload), "022a");  // fatal bad_certificate, under the handshake key
}

// Each case bends one message of an otherwise good flight.
struct Bent {
    const char* name;
    // A function rather than ready bytes, since a flight depends on the session id, the key share
    // and the traffic keys of the one connection it is sent to.
    std::function<Bytes(Harness&)> flight;
    Alert alert;
    const char* text;  // part of the error text
};

// The body is bent before it is framed, so the message and record lengths stay right and the
// client fails on the field itself.
Bytes serverHelloWith(Harness& h, const std::function<void(Bytes&)>& bend) {
    Bytes body = h.server->serverHelloBody();
    bend(body);
    return h.server->serverHello(body);
}

const std::vector<Bent>& bentFlights() {
    // The indexes below follow the ServerHello layout: version 2 bytes, random 32, session id
    // length 1, session id 32, suite 2, compression 1, extensions length 2. That puts the session
    // id at 35, the suite at 67, the compression method at 69 and the first extension at 72.
    static const std::vector<Bent> cases{
        {"session id not echoed",
         [](Harness& h) { return serverHelloWith(h, [](Bytes& b) { b[2 + 32 + 1] ^= 1; }); },
         Alert::illegalParameter, "session id"},
        {"suite not offered",
         [](Harness& h) {
             return serverHelloWith(h, [](Bytes& b) {
                 b[2 + 32 + 1 + 32] = 0x13;
                 b[2 + 32 + 1 + 32 + 1] = 0x04;  // TLS_AES_128_CCM_SHA256
             });
         },
         Alert::illegalParameter, "did not offer"},
        {"compression method",
         [](Harness& h) { return serverHelloWith(h, [](Bytes& b) { b[2 + 32 + 1 + 32 + 2] = 1; }); },
         Alert::illegalParameter, "compression"},
        {"extension not allowed in ServerHello",
         [](Harness& h) { return h.server->serverHello(h.server->serverHelloBody(extension(ext::alpn, Bytes{0, 3, 2, 'h', '2'}))); },
         Alert::unsupportedExtension, "not allowed"},
        {"key share for a group we sent no share for",
         [](Harness& h) {
             return serverHelloWith(h, [](Bytes& b) {
                 // The key_share group follows supported_versions (2+2+2) in the extensions.
                 const size_t at = 2 + 32 + 1 + 32 + 2 + 1 + 2 + 6 + 4;
                 // The offset adds up to 82: extensions begin at 72, supported_versions takes 6
                 // bytes and the key_share type and length take 4. 0x0018 is secp384r1, a group
                 // for which the hello carried no key.
                 b[at] = 0x00;
                 b[at + 1] = 0x18;
             });
         },
         Alert::illegalParameter, "without our share"},
        {"application data before the handshake ends",
         [](Harness& h) {
             // The record is encrypted correctly under the handshake keys; only its content type
             // comes too early.
             return concat({h.serverHello(), h.server->protect(ContentType::applicationData, Bytes{1, 2, 3})});
         },
         Alert::unexpectedMessage, "application data"},
        {"data after ServerHello in its record",
         [](Harness& h) {
             // The traffic keys change right after ServerHello, so that message must end its
             // record. Here an EncryptedExtensions with an empty list (type 8, length 2, two zero
             // bytes) is glued on behind it, in the clear.
             Bytes record = h.serverHello();
             record.insert(record.end(), {8, 0, 0, 2, 0, 0});
             // The record header has to cover the added six bytes, or the client would see a
             // broken record instead of two messages in one. Bytes 3 and 4 are the length, high
             // byte first.
             record[4] = static_cast<uint8_t>(record.size() - kRecordHeaderLength);
             record[3] = static_cast<uint8_t>((record.size() - kRecordHeaderLength) >> 8);
             return record;
         },
         Alert::unexpectedMessage, "key change"},
        {"unprotected handshake record after ServerHello",
         [](Harness& h) {
             // The message is the one the client expects next, but without encryption. Accepting
             // it would let the server's extensions be set without the handshake keys.
             return concat({h.serverHello(), test::plaintextRecord(ContentType::handshake,
                                                                   test::handshakeMessage(HandshakeType::encryptedExtensions, Bytes{0, 0}))});
         },
         Alert::unexpectedMessage, "unprotected"},
        {"ALPN we did not offer",
         [](Harness& h) { return concat({h.serverHello(), h.encryptedExtensions(alpnExtension("spdy/3"))}); },
         Alert::illegalParameter, "spdy/3"},
        {"unknown extension in EncryptedExtensions",
         [](Harness& h) { return concat({h.serverHello(), h.encryptedExtensions(extension(0x1234, {}))}); },
         Alert::unsupportedExtension, "EncryptedExtensions"},
        {"record_size_limit that was not offered",
         [](Harness& h) { return concat({h.serverHello(), h.encryptedExtensions(extension(ext::recordSizeLimit, {0x40, 0}))}); },
         Alert::unsupportedExtension, "record_size_limit"},
        {"Certificate skipped",
         [](Harness& h) { return concat({h.serverHello(), h.encryptedExtensions(), h.certificateVerify()}); },
         Alert::unexpectedMessage, "CertificateVerify"},
        {"empty certificate list",
         [](Harness& h) {
             // One zero for the empty request context, three for a list of length zero: well
             // formed, yet without a leaf to check.
             return concat({h.serverHello(), h.encryptedExtensions(),
                            h.server->message(HandshakeType::certificate, Bytes{0, 0, 0, 0})});
         },
         Alert::decodeError, "no certificate"},
        {"CertificateVerify with a bent signature",
         [](Harness& h) {
             // Built as a statement of its own, because certificateVerifyBody signs the transcript
             // so far and the Certificate must already be in it. Only the flipped bit then makes
             // the signature wrong.
             Bytes prefix = concat({h.serverHello(), h.encryptedExtensions(), h.certificate()});
             Bytes cv = h.server->certificateVerifyBody(identity().key.get(), 0x0403);
             cv.back() ^= 1;
             return concat({prefix, h.server->message(HandshakeType::certificateVerify, cv)});
         },
         Alert::decryptError, "CertificateVerify"},
        {"CertificateVerify with PKCS#1",
         [](Harness& h) {
             // TLS 1.3 forbids PKCS#1 v1.5 in CertificateVerify. The alert is illegal_parameter
             // and not decrypt_error, so the scheme is refused for what it is, not because a P-256
             // key made the signature.
             return concat({h.serverHello(), h.encryptedExtensions(), h.certificate(), h.certificateVerify(0x0401)});
         },
         Alert::illegalParameter, "rsa_pkcs1_sha256"},
        {"Finished that does not verify",
         [](Harness& h) {
             // The same order as for the bent signature: the Finished value covers everything in
             // prefix, which therefore has to exist first.
             Bytes prefix = concat({h.serverHello(), h.encryptedExtensions(), h.certificate(), h.certificateVerify()});
             Bytes fin = h.server->finishedBody();
             fin[0] ^= 1;
             return concat({prefix, h.server->finished(fin)});
         },
         Alert::decryptError, "Finished"},
        {"handshake message over the size cap",
         [](Harness& h) {
             // Just a message header: type 11 and the length 0x100000, 1 MiB. The client must
             // refuse on the length alone instead of waiting for, and storing, the body.
             return concat({h.serverHello(), h.server->protect(ContentType::handshake, Bytes{11, 0x10, 0, 0})});
         },
         Alert::decodeError, "too long"},
        {"record over the size limit",
         [](Harness& h) {
             // The body is all zeros and would not decrypt either. Expecting record_overflow shows
             // that the length is what the client objects to.
             Bytes record(kRecordHeaderLength + kMaxCiphertext13 + 1);
             writeRecordHeader(record.data(), ContentType::applicationData, kTls12, kMaxCiphertext13 + 1);
             return concat({h.serverHello(), record});
         },
         Alert::recordOverflow, "limit"},
    };
    return cases;
}

TEST(ClientConnectionTest, RejectsBentTls13Flights) {
    for (const auto& c : bentFlights()) {
        // Each case needs a connection of its own, since a failed one accepts nothing more.
        Harness h(Browser::chrome120);
        auto st = h.feed(c.flight(h));
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(alertFor(st.error()), c.alert) << c.name << ": " << st.error().text();
        // Several cases share an alert, so the text is what tells that the intended rule fired and
        // not a neighbouring one.
        EXPECT_NE(st.error().text().find(c.text), std::string::npos) << c.name << ": " << st.error().text();
        // The error is sticky.
        Bytes more{23, 3, 3, 0, 0};
        EXPECT_FALSE(h.client.receive(more).ok()) << c.name;
    }
}


// TLS 1.3 has no message type for a HelloRetryRequest: it is a ServerHello with this fixed random.
// All 32 bytes must match, or the client would treat the message as an ordinary ServerHello.
constexpr uint8_t kRetryRandom[32] = {0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c,
                                      0x02, 0x1e, 0x65, 0xb8, 0x91, 0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb,
                                      0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c};

// A ServerHello-shaped body: legacy version, random, our session id, suite, no compression, exts.
Bytes helloBody(Harness& h, std::span<const uint8_t> random, uint16_t suite, const Bytes& extensions) {
    Bytes body;
    Writer w(body);
    w.u16(kTls12);
    w.bytes(random);
    // Echoes the client's session id, as TLS 1.3 requires, so that tests using this body do not
    // fail on that rule first.
    w.block(1, [&] { w.bytes(h.server->clientHello().sessionId); });
    w.u16(suite);
    w.u8(0);
    w.block(2, [&] { w.bytes(extensions); });
    return body;
}

// No group leaves out key_share and an empty cookie leaves out the cookie extension; with both
// missing, the request asks for no change at all. The record is put together here and not by
// h.server, which goes on knowing only the first ClientHello.
Bytes retryRequest(Harness& h, std::optional<uint16_t> group, const Bytes& cookie) {
    // 0x0304 selects TLS 1.3, whatever the legacy version field in front says.
    Bytes exts = extension(ext::supportedVersions, {0x03, 0x04});
    if (group) {
        // In a retry the key_share extension names only the wanted group, two bytes without a key.
        const Bytes g{static_cast<uint8_t>(*group >> 8), static_cast<uint8_t>(*group)};
        exts = concat({exts, extension(ext::keyShare, g)});
    }
    if (!cookie.empty()) {
        Bytes data;
        Writer w(data);
        w.block(2, [&] { w.bytes(cookie); });
        exts = concat({exts, extension(ext::cookie, data)});
    }
    return test::plaintextRecord(ContentType::handshake,
                                 test::handshakeMessage(HandshakeType::serverHello, helloBody(h, kRetryRandom, 0x1301, exts)));
}

TEST(ClientConnectionTest, HelloRetryRequestSendsChangeCipherSpecAndSecondHello) {
    Harness h(Browser::chrome120);
    ASSERT_TRUE(h.feed(retryRequest(h, group::secp256r1, Bytes{1, 2, 3})).ok());
    const auto out = h.client.pendingOutput();
    const auto records = test::splitRecords(out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, ContentType::changeCipherSpec);
    EXPECT_EQ(records[1].type, ContentType::handshake);
    // Offset 6 skips the ChangeCipherSpec, which is five bytes of header and one of body.
    EXPECT_EQ(test::hex(out.subspan(6, 3)), "160303");  // the second hello's record says TLS 1.2
    EXPECT_EQ(records[1].payload[0], static_cast<uint8_t>(HandshakeType::clientHello));
    EXPECT_TRUE(h.client.info().helloRetried);
}

TEST(ClientConnectionTest, RejectsBadHelloRetryRequests) {
    struct Case {
        const char* name;
        std::optional<uint16_t> group;
        Bytes cookie;
        bool twice;
        Alert alert;
        const char* text;
    };
    // The groups differ in what the hello said about them: x25519 already came with a key, 0x0019
    // (secp521r1) was not offered, and secp256r1 was offered without a key, which makes it the one
    // a retry may ask for.
    const Case cases[] = {
        {"changes nothing", std::nullopt, {}, false, Alert::illegalParameter, "changes nothing"},
        {"group already shared", group::x25519, {}, false, Alert::illegalParameter, "already had a share"},
        {"group not offered", 0x0019, {}, false, Alert::illegalParameter, "did not offer"},
        {"second retry", group::secp256r1, {}, true, Alert::unexpectedMessage, "second HelloRetryRequest"},
    };
    for (const auto& c : cases) {
        Harness h(Browser::chrome120);
        auto st = h.feed(retryRequest(h, c.group, c.cookie));
        // The first retry has to be accepted, so that the second fails for coming twice and not
        // for its contents, which are the same.
        if (c.twice) {
            ASSERT_TRUE(st.ok()) << c.name;
            st = h.feed(retryRequest(h, c.group, c.cookie));
        }
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(alertFor(st.error()), c.alert) << c.name;
        EXPECT_NE(st.error().text().find(c.text), std::string::npos) << c.name << ": " << st.error().text();
    }
}

TEST(ClientConnectionTest, DowngradeSentinelCountsOnlyWhenTls13WasOffered) {
    const Bytes ems = extension(ext::extendedMasterSecret, {});
    // chrome120 offers TLS 1.3 and android11 does not, so the same answer is a forced downgrade
    // for one and a normal TLS 1.2 choice for the other.
    for (Browser b : {Browser::chrome120, Browser::android11}) {
        Harness h(b);
        Bytes random(32, 0x11);
        const uint8_t mark[8] = {0x44, 0x4f, 0x57, 0x4e, 0x47, 0x52, 0x44, 0x01};
        // A server that supports TLS 1.3 but settles for TLS 1.2 puts this mark in the last eight
        // bytes of its random. The rest of the random carries no meaning.
        std::copy(std::begin(mark), std::end(mark), random.end() - 8);
        auto st = h.feed(test::plaintextRecord(
            ContentType::handshake, test::handshakeMessage(HandshakeType::serverHello, helloBody(h, random, 0xc02f, ems))));
        if (b == Browser::chrome120) {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(alertFor(st.error()), Alert::illegalParameter);
            EXPECT_NE(st.error().text().find("downgrade"), std::string::npos) << st.error().text();
            // The alert goes out in the clear: no keys yet.
            EXPECT_EQ(test::hex(h.client.pendingOutput()), "15030300020" "22f");
        } else {
            EXPECT_TRUE(st.ok()) << st.error().text();
            EXPECT_EQ(h.client.info().version, kTls12);
        }
    }
}

TEST(ClientConnectionTest, Tls12ServerPickingWhatWeDoNotCarryIsNamed) {
    struct Case {
        const char* name;
        uint16_t legacyVersion, suite;
        const char* text;
    };
    // Each choice is legal in TLS 1.2 or older but not supported here, so the error has to give
    // the name and the number of what the server picked.
    const Case cases[] = {
        {"CBC suite", kTls12, 0xc013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA (0xc013)"},
        {"RSA key transport", kTls12, 0x009c, "TLS_RSA_WITH_AES_128_GCM_SHA256 (0x009c)"},
        {"TLS 1.1", 0x0302, 0xc02f, "TLS 1.1 (0x0302)"},
        {"TLS 1.0", 0x0301, 0xc02f, "TLS 1.0 (0x0301)"},
    };
    for (const auto& c : cases) {
        Harness h(Browser::android11);
        Bytes body = helloBody(h, Bytes(32, 0x22), c.suite, {});
        // helloBody always writes kTls12, so the first two bytes are overwritten to make the
        // server answer with an older version.
        body[0] = static_cast<uint8_t>(c.legacyVersion >> 8);
        body[1] = static_cast<uint8_t>(c.legacyVersion);
        auto st = h.feed(test::plaintextRecord(ContentType::handshake,
                                               test::handshakeMessage(HandshakeType::serverHello, body)));
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_NE(st.error().text().find(c.text), std::string::npos) << c.name << ": " << st.error().text();
    }
}

TEST(ClientConnectionTest, HonoursTheServersRecordSizeLimit) {
    Harness h(Browser::firefox120);
    // The limit 0x0064 is 100. firefox120 is used because its hello offers record_size_limit; the
    // same extension sent to chrome120 is refused as not offered.
    ASSERT_TRUE(h.feed(concat({h.serverHello(), h.encryptedExtensions(extension(ext::recordSizeLimit, {0x00, 0x64})),
                               h.certificate(), h.certificateVerify(), h.finished()}))
                    .ok());
    EXPECT_EQ(h.client.maxRecordPlaintext(), 99u);  // 100 including the inner content type
    // Lets the server read the client's Finished and move to the application keys; the bytes are
    // then dropped so that the records counted below are all data.
    h.server->openClient(h.client.pendingOutput());
    h.client.consumeOutput(h.client.pendingOutput().size());
    const Bytes data(1000, 'x');
    ASSERT_TRUE(h.client.write(data).ok());
    auto opened = h.server->openClient(h.client.pendingOutput());
    // 1000 bytes at 99 per record make ten full records and an eleventh with 10 bytes.
    ASSERT_EQ(opened.records.size(), 11u);
    size_t total = 0;
    for (const auto& [type, payload] : opened.records) {
        EXPECT_LE(payload.size(), 99u);
        total += payload.size();
    }
    EXPECT_EQ(total, data.size());
}

TEST(ClientConnectionTest, WritesFullRecordsWithoutPadding) {
    Harness h(Browser::chrome120);
    ASSERT_TRUE(h.feed(h.fullFlight()).ok());
    h.server->openClient(h.client.pendingOutput());
    h.client.consumeOutput(h.client.pendingOutput().size());
    const Bytes data(40000, 'y');
    ASSERT_TRUE(h.client.write(data).ok());
    const auto records = test::splitRecords(h.client.pendingOutput());
    ASSERT_EQ(records.size(), 3u);
    // The extra byte is the inner content type, which TLS 1.3 encrypts behind the data. 40000
    // bytes split into 16384, 16384 and 7232, and any padding would make a payload longer than
    // these sums.
    EXPECT_EQ(records[0].payload.size(), kMaxPlaintext + 1 + kAeadTagLength);
    EXPECT_EQ(records[1].payload.size(), kMaxPlaintext + 1 + kAeadTagLength);
    EXPECT_EQ(records[2].payload.size(), 40000 - 2 * kMaxPlaintext + 1 + kAeadTagLength);
}

// TLS 1.3 record padding: the last record carries it and the peer strips it; where data and
// padding do not fit in one record, the data is split so that the last record holds both.
TEST(ClientConnectionTest, PadsTheLastRecordAndSplitsTheDataWhereTheyDoNotFit) {
    struct Case {
        const char* name;
        // data and padding are what is passed to write(); recordData lists the data bytes expected
        // in each record, padding left out.
        size_t data, padding;
        std::vector<size_t> recordData;
    };
    // In "a full record" the 16384 bytes and 100 of padding need two records: the first takes 100
    // bytes and the last takes 16284 plus the padding, exactly full. In "two records and a bit"
    // the last has 10 bytes and 1000 of padding, so nothing needs to move.
    const Case cases[] = {
        {"short write", 100, 50, {100}},
        {"padding fills the record", 10, kMaxPlaintext - 10, {10}},
        {"a full record", kMaxPlaintext, 100, {100, kMaxPlaintext - 100}},
        {"two records and a bit", 2 * kMaxPlaintext + 10, 1000, {kMaxPlaintext, kMaxPlaintext, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(Browser::chrome120);
        ASSERT_TRUE(h.feed(h.fullFlight()).ok());
        h.server->openClient(h.client.pendingOutput());
        h.client.consumeOutput(h.client.pendingOutput().size());
        // One byte less than a full record, which leaves room for at least one byte of data next
        // to the padding.
        EXPECT_EQ(h.client.paddingCapacity(), kMaxPlaintext - 1);
        Bytes data(c.data);
        // A running pattern, so that pieces joined in the wrong order would show.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
        ASSERT_TRUE(h.client.write(data, c.padding).ok());
        // Padding can be seen only on the wire, as the server strips it when opening a record. The
        // encrypted sizes therefore come from wire and the data sizes from opened.
        const auto wire = test::splitRecords(h.client.pendingOutput());
        auto opened = h.server->openClient(h.client.pendingOutput());
        ASSERT_EQ(opened.records.size(), c.recordData.size());
        Bytes joined;
        for (size_t i = 0; i < c.recordData.size(); ++i) {
            const bool last = i + 1 == c.recordData.size();
            EXPECT_EQ(opened.records[i].second.size(), c.recordData[i]) << i;
            EXPECT_EQ(wire[i].payload.size(), c.recordData[i] + (last ? c.padding : 0) + 1 + kAeadTagLength) << i;
            joined.insert(joined.end(), opened.records[i].second.begin(), opened.records[i].second.end());
        }
        EXPECT_EQ(joined, data);
    }
}

TEST(ClientConnectionTest, RecordPaddingStaysWithinTheServersRecordSizeLimit) {
    Harness h(Browser::firefox120);
    ASSERT_TRUE(h.feed(concat({h.serverHello(), h.encryptedExtensions(extension(ext::recordSizeLimit, {0x00, 0x64})),
                               h.certificate(), h.certificateVerify(), h.finished()}))
                    .ok());
    h.server->openClient(h.client.pendingOutput());
    h.client.consumeOutput(h.client.pendingOutput().size());
    // The limit of 100 covers the content type too, which leaves 99 bytes; one is kept for data,
    // so at most 98 can be padding.
    EXPECT_EQ(h.client.paddingCapacity(), 98u);
    auto refused = h.client.write(Bytes(10, 'x'), 99);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "99 bytes of record padding exceed what a record holds");

    // A refused write leaves the connection as it was.
    ASSERT_TRUE(h.client.write(Bytes(1000, 'x'), 98).ok());
    // Data, padding and content type together stay within 100. The authentication tag comes on
    // top, because the limit counts plaintext.
    for (const auto& record : test::splitRecords(h.client.pendingOutput())) EXPECT_LE(record.payload.size(), 100u + kAeadTagLength);
    size_t total = 0;
    for (const auto& [type, payload] : h.server->openClient(h.client.pendingOutput()).records) total += payload.size();
    EXPECT_EQ(total, 1000u);
}

TEST(ClientConnectionTest, KeyUpdateFromTheServerIsAnswered) {
    Harness h(Browser::chrome120);
    ASSERT_TRUE(h.feed(h.fullFlight()).ok());
    h.server->openClient(h.client.pendingOutput());
    h.client.consumeOutput(h.client.pendingOutput().size());

    // The body 1 is update_requested, which obliges the client to change its own sending key as
    // well.
    const Bytes update = test::handshakeMessage(HandshakeType::keyUpdate, Bytes{1});
    Bytes flight = h.server->protect(ContentType::handshake, update);
    // The KeyUpdate itself goes out under the old key and everything after it under the new one.
    // Changing the key before protecting the update would make it unreadable for the client.
    h.server->updateWriteKey();
    flight = concat({flight, h.server->protect(ContentType::applicationData, Bytes{'n', 'e', 'w'})});
    ASSERT_TRUE(h.feed(flight).ok());
    EXPECT_EQ(h.received, "new");

    ASSERT_TRUE(h.client.write(Bytes{'o', 'k'}).ok());
    auto opened = h.server->openClient(h.client.pendingOutput());
    // The answer precedes the data: KeyUpdate is sealed with the client's old key and "ok" with
    // the next. Opening both shows that the two sides switched at the same record.
    ASSERT_EQ(opened.records.size(), 2u);
    EXPECT_EQ(test::hex(opened.records[0].second), "1800000100");  // KeyUpdate, update_not_requested
    EXPECT_EQ(std::string(opened.records[1].second.begin(), opened.records[1].second.end()), "ok");
}

TEST(ClientConnectionTest, AlertsFromTheServer) {
    {
        Harness h(Browser::chrome120);
        ASSERT_TRUE(h.feed(h.fullFlight()).ok());
        // Level 1, description 0 is close_notify: an orderly end and not an error, so the feed
        // succeeds and only peerClosed() changes.
        ASSERT_TRUE(h.feed(h.server->protect(ContentType::alert, Bytes{1, 0})).ok());
        EXPECT_TRUE(h.client.peerClosed());
    }
    {
        Harness h(Browser::chrome120);
        // Fatal alert 40, sent in the clear since no ServerHello has set up keys yet.
        auto st = h.feed(test::plaintextRecord(ContentType::alert, Bytes{2, 40}));
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text(), "server sent alert handshake_failure");
        EXPECT_TRUE(h.client.pendingOutput().empty());  // no alert answers an alert
    }
}

}  // namespace
}  // namespace fernway::tls

namespace fernway::tls {
namespace {

TEST(ClientConnectionTest, CertificateRequestGetsAnEmptyCertificate) {
    Harness h(Browser::chrome120);
    const Bytes request{3, 'c', 't', 'x', 0, 0};  // context "ctx", no extensions
    ASSERT_TRUE(h.feed(concat({h.serverHello(), h.encryptedExtensions(),
                               h.server->message(HandshakeType::certificateRequest, request), h.certificate(),
                               h.certificateVerify(), h.finished()}))
                    .ok());
    auto opened = h.server->openClient(h.client.pendingOutput());
    // The two are Certificate and Finished. No CertificateVerify is sent, since there is no key to
    // prove, and the ChangeCipherSpec is not counted by openClient.
    ASSERT_EQ(opened.records.size(), 2u);
    // Type 0b, length 7, a context of three bytes, "ctx", and a certificate list of length zero.
    EXPECT_EQ(test::hex(opened.records[0].second), "0b00000703637478000000");  // context echoed, no certificates
    EXPECT_TRUE(opened.clientFinishedValid);
}

TEST(ClientConnectionTest, ApplicationSettingsAreAnsweredBeforeFinished) {
    // Each Chrome answers under the code point it offered ALPS with.
    for (const auto& [browser, code] : {std::pair{Browser::chrome120, ext::applicationSettings},
                                        std::pair{Browser::chromeLatest, ext::applicationSettingsNew}}) {
        Harness h(browser);
        // ALPS comes together with the ALPN protocol whose settings it carries, so the server has
        // to select h2 as well.
        const Bytes exts = concat({alpnExtension("h2"), extension(code, {})});
        ASSERT_TRUE(h.feed(concat({h.serverHello(), h.encryptedExtensions(exts), h.certificate(), h.certificateVerify(),
                                   h.finished()}))
                        .ok());
        EXPECT_EQ(h.client.info().alpn, "h2");
        auto opened = h.server->openClient(h.client.pendingOutput());
        ASSERT_EQ(opened.records.size(), 2u);
        // The client sends an EncryptedExtensions of its own, type 8 with length 6: a list of 4
        // bytes that holds the code point and an empty value. Its place before Finished means that
        // the client's Finished covers it.
        EXPECT_EQ(test::hex(opened.records[0].second), fmt::format("080000060004{:04x}0000", code));
        EXPECT_TRUE(opened.clientFinishedValid);
    }
    // ALPS under the code point the hello did not use was never offered.
    Harness h(Browser::chromeLatest);
    const Bytes oldCode = concat({alpnExtension("h2"), extension(ext::applicationSettings, {})});
    auto st = h.feed(concat({h.serverHello(), h.encryptedExtensions(oldCode)}));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(alertFor(st.error()), Alert::unsupportedExtension);
}

TEST(ClientConnectionTest, AnAuthenticatedLeafMaySignWithEd25519WhereTheHelloDidNotOfferIt) {
    static const auto ed25519 = test::makeIdentity("ED25519");
    struct Case {
        const char* why;
        std::optional<bool> authenticator;  // what it answers; none: no authenticator at all
        bool completes;
    };
    const Case cases[] = {
        {"no authenticator: the offer rules", std::nullopt, false},
        {"the leaf does not prove the key", false, false},
        {"the leaf proves the key", true, true},
    };
    for (const auto& c : cases) {
        Harness h(Browser::chrome120);  // its hello offers no ed25519 (0x0807)
        std::vector<uint8_t> seen;
        // The answer is copied into the lambda. seen is captured by reference, and the callback
        // copies the certificate bytes into it because a span does not own what it shows.
        if (c.authenticator)
            h.client.setLeafAuthenticator([&, answer = *c.authenticator](std::span<const uint8_t> der) {
                seen.assign(der.begin(), der.end());
                return answer;
            });
        auto st = h.feed(
            concat({h.serverHello(), h.encryptedExtensions(),
                    h.server->message(HandshakeType::certificate, ScriptedServer13::certificateBody(ed25519.der)),
                    h.server->message(HandshakeType::certificateVerify,
                                      h.server->certificateVerifyBody(ed25519.key.get(), 0x0807)),
                    h.finished()}));
        // The authenticator widens the accepted schemes only when it answers true; answering false
        // ends exactly like having none, with the usual error about the offer.
        EXPECT_EQ(st.ok(), c.completes) << c.why;
        EXPECT_EQ(h.client.info().leafAuthenticated, c.completes) << c.why;
        if (c.authenticator) EXPECT_EQ(seen, ed25519.der) << c.why << ": it sees the leaf as sent";
        if (!st.ok()) {
            EXPECT_NE(st.error().text().find("CertificateVerify uses ed25519 (0x0807), which we did not offer"),
                      std::string::npos)
                << st.error().text();
        }
    }
    // Authenticated or not, the signature itself must verify.
    Harness h(Browser::chrome120);
    h.client.setLeafAuthenticator([](std::span<const uint8_t>) { return true; });
    // The temporary identity lives until the end of this statement, long enough for the raw key
    // pointer to be used. The leaf sent below is the earlier one, so the signature cannot match
    // its key.
    auto body = h.server->certificateVerifyBody(test::makeIdentity("ED25519").key.get(), 0x0807);  // another key
    auto st =
        h.feed(concat({h.serverHello(), h.encryptedExtensions(),
                       h.server->message(HandshakeType::certificate, ScriptedServer13::certificateBody(ed25519.der)),
                       h.server->message(HandshakeType::certificateVerify, body)}));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(alertFor(st.error()), Alert::decryptError);
}

TEST(ClientConnectionTest, CompletesTls13OverTheHybridGroup) {
    Harness h(Browser::chromeLatest);
    // The hybrid share is an ML-KEM-768 key of 1184 bytes and an X25519 key of 32.
    ASSERT_EQ(h.server->clientHello().hybridShare.size(), kHybridClientShareSize);
    ASSERT_TRUE(h.feed(concat({h.server->serverHello(h.server->serverHelloBody({}, group::x25519MlKem768)),
                               h.encryptedExtensions(), h.certificate(), h.certificateVerify(), h.finished()}))
                    .ok());
    ASSERT_TRUE(h.client.handshakeComplete());
    EXPECT_EQ(h.client.info().group, group::x25519MlKem768);
    auto opened = h.server->openClient(h.client.pendingOutput());
    EXPECT_TRUE(opened.clientFinishedValid);
    h.client.consumeOutput(h.client.pendingOutput().size());
    ASSERT_TRUE(h.feed(h.server->protect(ContentType::applicationData, Bytes{'p', 'q'})).ok());
    // Data arriving readable shows that both sides also derived the same application keys from the
    // combined secret.
    EXPECT_EQ(h.received, "pq");

    // The same hello also completes when the server keeps to X25519.
    Harness classic(Browser::chromeLatest);
    // The hello carries a separate X25519 share too, so the server can pick that group without
    // asking for a retry.
    ASSERT_TRUE(classic.feed(classic.fullFlight()).ok());
    EXPECT_EQ(classic.client.info().group, group::x25519);
    EXPECT_TRUE(classic.server->openClient(classic.client.pendingOutput()).clientFinishedValid);
}

// TLS 1.2: everything before the server's ChangeCipherSpec is in the clear, so each message can
// be built by hand. The server signs with the P-256 test identity.
struct Tls12Flight {
    // The transcript starts with the ClientHello, and record() adds each later message. The
    // methods therefore have to be called in wire order: serverHello, certificate,
    // serverKeyExchange, serverHelloDone through record, then finish. The digest is SHA-256, which
    // suite 0xc02b uses.
    explicit Tls12Flight(Harness& harness) : h(harness) {
        (void)transcript.setDigest(digestByName("SHA256"));
        transcript.add(h.server->clientHello().message);
    }

    Bytes serverHello(uint16_t suite, const Bytes& extensions) {
        // Kept in the object because the key exchange signature and the key derivation both need
        // it later; serverHello has to run before either.
        std::copy(random.begin(), random.end(), serverRandom.begin());
        Bytes body;
        Writer w(body);
        w.u16(kTls12);
        w.bytes(serverRandom);
        // An empty session id: the session is not offered for resumption, and in TLS 1.2 the
        // client's id need not be echoed.
        w.block(1, [&] {});
        w.u16(suite);
        w.u8(0);
        w.block(2, [&] { w.bytes(extensions); });
        return record(HandshakeType::serverHello, body);
    }
    Bytes certificate(const Bytes& der) {
        Bytes body;
        Writer w(body);
        // The outer length covers the list and the inner one the single certificate. Unlike in TLS
        // 1.3 there is neither a request context nor extensions per certificate.
        w.block(3, [&] { w.block(3, [&] { w.bytes(der); }); });
        return record(HandshakeType::certificate, body);
    }
    // ECDHE parameters for `group` with a real public key, signed with `scheme` over both randoms.
    Bytes serverKeyExchange(uint16_t group, uint16_t scheme, bool bend = false) {
        // The private half stays in share, because finish() needs it to compute the common secret.
        share.emplace(KeyShare::generate(group).value());
        Bytes params;
        Writer p(params);
        // Curve type 3 is named_curve: the group follows as a number.
        p.u8(3);
        p.u16(group);
        p.block(1, [&] { p.bytes(share->publicKey()); });
        // Client random, server random, parameters: the signature ties the key to this handshake,
        // so a signed key from another connection cannot be replayed.
        Bytes signedContent = h.server->clientHello().random;
        signedContent.insert(signedContent.end(), serverRandom.begin(), serverRandom.end());
        signedContent.insert(signedContent.end(), params.begin(), params.end());
        Bytes sig = test::sign(identity().key.get(), scheme, signedContent);
        if (bend) sig[sig.size() / 2] ^= 1;
        Bytes body = params;
        Writer w(body);
        w.u16(scheme);
        w.block(2, [&] { w.bytes(sig); });
        return record(HandshakeType::serverKeyExchange, body);
    }
    Bytes record(HandshakeType type, const Bytes& body) {
        const auto message = test::handshakeMessage(type, body);
        // The transcript takes the message without its record header. The body goes in as sent, so
        // a bent message is hashed the same on both sides.
        transcript.add(message);
        return test::plaintextRecord(ContentType::handshake, message);
    }

    // The server's side of the key exchange (AES-128-GCM, SHA-256, extended master secret): checks
    // the client's Finished and returns the server's [NewSessionTicket], ChangeCipherSpec, Finished.
    Bytes finish(bool withTicket, bool bendFinished) {
        const auto md = digestByName("SHA256");
        // The client has queued three records here: ClientKeyExchange, ChangeCipherSpec and the
        // encrypted Finished, hence the indexes 0 and 2 below.
        const auto out = test::splitRecords(h.client.pendingOutput());
        h.client.consumeOutput(h.client.pendingOutput().size());
        // Added before the master secret is derived: the extended master secret hashes the
        // messages up to and including ClientKeyExchange.
        transcript.add(out[0].payload);  // ClientKeyExchange
        // Skips the four-byte handshake header; what follows is the client's public key behind a
        // length of one byte.
        Reader r(std::span(out[0].payload).subspan(4));
        std::span<const uint8_t> point;
        r.block(1, point);
        const auto preMaster = share->agree(point).value();
        (void)prf12(md, preMaster, "extended master secret", transcript.current()->view(), master.reset(48));
        // Key expansion takes the server random first, the other way round from the signed content
        // above. Swapping them would give keys the client does not share.
        Bytes seed(serverRandom.begin(), serverRandom.end());
        const auto& clientRandom = h.server->clientHello().random;
        seed.insert(seed.end(), clientRandom.begin(), clientRandom.end());
        // Two AES-128 keys and two implicit nonces: client key 0 to 15, server key 16 to 31,
        // client nonce 32 to 35, server nonce 36 to 39. An AEAD suite needs no MAC keys.
        Bytes block(40);
        (void)prf12(md, master.view(), "key expansion", seed, block);
        const auto b = std::span<const uint8_t>(block);
        clientCipher.emplace(RecordCipher::create(Aead::aes128gcm, kTls12, b.subspan(0, 16), b.subspan(32, 4),
                                                  RecordCipher::Direction::open).value());
        serverCipher.emplace(RecordCipher::create(Aead::aes128gcm, kTls12, b.subspan(16, 16), b.subspan(36, 4),
                                                  RecordCipher::Direction::seal).value());
        // Computed before the client's Finished is added, because that value covers only the
        // messages in front of it.
        Bytes expected(12);
        (void)prf12(md, master.view(), "client finished", transcript.current()->view(), expected);
        const auto finished = openClient(out[2].payload);
        clientFinishedValid = finished == test::handshakeMessage(HandshakeType::finished, expected);
        // From here on the transcript includes the client's Finished, which the server's own
        // Finished has to cover.
        transcript.add(finished);
        // record() adds the ticket to the transcript as well, so it must be made before the
        // server's verify value is computed. The ChangeCipherSpec is not a handshake message and
        // stays out.
        const Bytes ticket = withTicket ? record(HandshakeType::newSessionTicket, Bytes(10, 9)) : Bytes{};
        Bytes verify(12);
        (void)prf12(md, master.view(), "server finished", transcript.current()->view(), verify);
        if (bendFinished) verify[0] ^= 1;
        return concat({ticket, test::plaintextRecord(ContentType::changeCipherSpec, Bytes{1}),
                       seal(ContentType::handshake, test::handshakeMessage(HandshakeType::finished, verify))});
    }
    Bytes openClient(const Bytes& body) {
        // Puts the header back in front, since TLS 1.2 authenticates the content type, version and
        // length along with the data. The type is fixed to handshake, so this opens only the
        // client's Finished.
        Bytes record = test::plaintextRecord(ContentType::handshake, body);
        auto opened = clientCipher->open(record);
        // A record that does not open gives empty bytes, which then fail the comparison with the
        // expected Finished.
        return opened ? Bytes(opened->plaintext.begin(), opened->plaintext.end()) : Bytes{};
    }
    Bytes seal(ContentType type, const Bytes& payload) {
        // The overhead is the explicit nonce of 8 bytes and the tag of 16. Records must be sealed
        // in the order they are sent, as each one uses the next sequence number.
        Bytes out(kRecordHeaderLength + payload.size() + serverCipher->overhead());
        (void)serverCipher->seal(type, payload, out);
        return out;
    }

    Harness& h;
    // A fixed random without the downgrade mark in its last bytes, so a client that offered TLS
    // 1.3 also accepts it.
    const Bytes random = Bytes(32, 0x33);
    std::array<uint8_t, 32> serverRandom{};
    Transcript transcript;
    // Set by serverKeyExchange and used by finish, which cannot run without it.
    std::optional<KeyShare> share;
    Secret master;
    // Empty until finish() has derived the keys, so seal and openClient may be called only from
    // then on.
    std::optional<RecordCipher> clientCipher, serverCipher;
    bool clientFinishedValid = false;
};

TEST(ClientConnectionTest, Tls12FlightReachesOurKeyExchange) {
    Harness h(Browser::android11);
    Tls12Flight f(h);
    const Bytes ems = extension(ext::extendedMasterSecret, {});
    const Bytes reneg = extension(ext::renegotiationInfo, {0});
    ASSERT_TRUE(h.feed(concat({f.serverHello(0xc02b, concat({ems, reneg})), f.certificate(identity().der),
                               f.serverKeyExchange(group::secp256r1, 0x0403),
                               f.record(HandshakeType::serverHelloDone, {})}))
                    .ok());
    // ClientKeyExchange with a P-256 point, ChangeCipherSpec, then the encrypted Finished.
    const auto records = test::splitRecords(h.client.pendingOutput());
    ASSERT_EQ(records.size(), 3u);
    // Type 16, length 0x42 = 66: one length byte, 0x41 = 65, and an uncompressed P-256 point of 65
    // bytes.
    EXPECT_EQ(test::hex(std::span(records[0].payload).first(5)), "1000004241");
    EXPECT_EQ(records[1].type, ContentType::changeCipherSpec);
    EXPECT_EQ(records[2].payload.size(), 8u + 16u + 16u);  // explicit nonce, Finished, tag
    EXPECT_EQ(h.client.info().group, group::secp256r1);
}

TEST(ClientConnectionTest, Tls12FinishedBothWays) {
    for (bool bend : {false, true}) {
        Harness h(Browser::chrome120);
        // chrome120 offers TLS 1.3 too; a ServerHello without supported_versions makes this a TLS
        // 1.2 handshake.
        Tls12Flight f(h);
        const Bytes ems = extension(ext::extendedMasterSecret, {});
        const Bytes ticket = extension(ext::sessionTicket, {});
        ASSERT_TRUE(h.feed(concat({f.serverHello(0xc02b, concat({ems, ticket})), f.certificate(identity().der),
                                   f.serverKeyExchange(group::x25519, 0x0403),
                                   f.record(HandshakeType::serverHelloDone, {})}))
                        .ok());
        // The ticket the server promised comes before its ChangeCipherSpec and enters the transcript.
        const Bytes finish = f.finish(true, bend);
        // Holds in both rounds, because bending touches only the server's Finished, after the
        // client's has been checked.
        EXPECT_TRUE(f.clientFinishedValid);
        auto st = h.feed(finish);
        if (bend) {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(alertFor(st.error()), Alert::decryptError);
            continue;
        }
        ASSERT_TRUE(st.ok()) << st.error().text();
        ASSERT_TRUE(h.client.handshakeComplete());
        ASSERT_TRUE(h.feed(f.seal(ContentType::applicationData, Bytes{'t', 'w', 'o'})).ok());
        EXPECT_EQ(h.received, "two");
        ASSERT_TRUE(h.client.write(Bytes{'o', 'k'}).ok());
        const auto records = test::splitRecords(h.client.pendingOutput());
        ASSERT_EQ(records.size(), 1u);
        // The header is rebuilt as application data, its true type; f.openClient would
        // authenticate it as a handshake record and fail.
        auto record = test::plaintextRecord(ContentType::applicationData, records[0].payload);
        auto opened = f.clientCipher->open(record);
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(test::hex(opened->plaintext), "6f6b");
    }
}

TEST(ClientConnectionTest, RejectsBentTls12Flights) {
    struct Case {
        const char* name;
        std::function<Bytes(Tls12Flight&)> flight;
        Alert alert;
        const char* text;
    };
    // The flights stop at the message that is bent or misplaced. All use 0xc02b, an ECDHE_ECDSA
    // suite, so what comes before the bad part fits the P-256 identity.
    const std::vector<Case> cases{
        {"renegotiation_info that is not empty",
         [](Tls12Flight& f) { return f.serverHello(0xc02b, extension(ext::renegotiationInfo, {1, 0})); },
         Alert::handshakeFailure, "renegotiation_info"},
        {"extension that was not offered",
         [](Tls12Flight& f) { return f.serverHello(0xc02b, extension(ext::keyShare, {0, 0x1d})); },
         Alert::unsupportedExtension, "not offered"},
        {"certificate key not fitting the suite",
         [](Tls12Flight& f) {
             static const auto rsa = test::makeIdentity("RSA");
             // The RSA certificate is sound in itself; it is refused because the suite demands an
             // ECDSA key.
             return concat({f.serverHello(0xc02b, {}), f.certificate(rsa.der)});
         },
         Alert::unsupportedCertificate, "ECDHE_ECDSA"},
        {"ServerKeyExchange with a bent signature",
         [](Tls12Flight& f) {
             return concat({f.serverHello(0xc02b, {}), f.certificate(identity().der),
                            f.serverKeyExchange(group::secp256r1, 0x0403, true)});
         },
         Alert::decryptError, "ServerKeyExchange"},
        {"ServerKeyExchange with a scheme we did not offer",
         [](Tls12Flight& f) {
             // 0x0603 is ecdsa_secp521r1_sha512. The signature is really made with it, so only the
             // missing offer speaks against it.
             return concat({f.serverHello(0xc02b, {}), f.certificate(identity().der),
                            f.serverKeyExchange(group::secp256r1, 0x0603)});
         },
         Alert::illegalParameter, "did not offer"},
        {"ServerKeyExchange on a group we did not offer",
         [](Tls12Flight& f) {
             return concat({f.serverHello(0xc02b, {}), f.certificate(identity().der),
                            f.serverKeyExchange(0x0019, 0x0403)});
         },
         Alert::illegalParameter, "did not offer"},
        {"ServerHelloDone before ServerKeyExchange",
         [](Tls12Flight& f) {
             // ServerHelloDone would end the server's flight without a key to agree on, so the
             // client must not go on to its own key exchange.
             return concat({f.serverHello(0xc02b, {}), f.certificate(identity().der),
                            f.record(HandshakeType::serverHelloDone, {})});
         },
         Alert::unexpectedMessage, "ServerHelloDone"},
        {"ChangeCipherSpec before our key exchange",
         [](Tls12Flight& f) {
             // Accepting it here would switch to encrypted reading before any secret exists.
             return concat({f.serverHello(0xc02b, {}), test::plaintextRecord(ContentType::changeCipherSpec, Bytes{1})});
         },
         Alert::unexpectedMessage, "ChangeCipherSpec"},
    };
    for (const auto& c : cases) {
        Harness h(Browser::android11);
        Tls12Flight f(h);
        auto st = h.feed(c.flight(f));
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(alertFor(st.error()), c.alert) << c.name << ": " << st.error().text();
        EXPECT_NE(st.error().text().find(c.text), std::string::npos) << c.name << ": " << st.error().text();
    }
}

}  // namespace
}  // namespace fernway::tls
