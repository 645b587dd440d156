// The sans-I/O TLS client: feed it the bytes the server sent, send what it queues, read the
// application data it hands back. It owns no socket and never blocks. The first error is sticky:
// every later call returns it, and the alert for it is already queued for sending.
//
// States are named by the message expected next:
//   ServerHello ─┬─ HelloRetryRequest (once; we send CCS + second ClientHello) ─> ServerHello
//                ├─ TLS 1.3: EncryptedExtensions > [CertificateRequest] > Certificate or
//                │  CompressedCertificate > CertificateVerify > Finished; we send [CCS],
//                │  [ALPS EncryptedExtensions], [empty Certificate], Finished
//                └─ TLS 1.2: Certificate > [CertificateStatus] > ServerKeyExchange >
//                   [CertificateRequest] > ServerHelloDone; we send [empty Certificate],
//                   ClientKeyExchange, CCS, Finished; then [NewSessionTicket] > CCS > Finished
// then traffic, where TLS 1.3 takes NewSessionTicket and KeyUpdate. Any other message in any
// state is unexpected_message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "tls/certificate_info.h"
#include "tls/cipher_suite.h"
#include "tls/client_hello.h"
#include "tls/handshake_info.h"
#include "tls/key_schedule.h"
#include "tls/messages.h"
#include "tls/record.h"
#include "tls/record_cipher.h"
#include "tls/transcript.h"

namespace fernway::tls {

// The largest handshake message accepted from a server; a certificate chain is the biggest.
inline constexpr size_t kMaxHandshakeMessage = 1 << 17;

class ClientConnection {
public:
    explicit ClientConnection(ClientHelloBuilder hello);

    // Whether a TLS 1.3 server's leaf certificate (DER) proves the server by a key agreed outside
    // the handshake. Such a server may sign CertificateVerify with Ed25519 even where the hello did
    // not offer it, as servers of that kind do; info().leafAuthenticated records the outcome.
    using LeafAuthenticator = std::function<bool(std::span<const uint8_t> leafDer)>;
    void setLeafAuthenticator(LeafAuthenticator check) { leafAuthenticator = std::move(check); }

    // Queues the first ClientHello.
    base::Status start();

    // Records waiting to be sent. Call consumeOutput with what the socket took.
    std::span<const uint8_t> pendingOutput() const { return out; }
    void consumeOutput(size_t n);
    // Moves the queued records into `into` (emptied first) without copying them.
    void takeOutput(std::vector<uint8_t>& into) {
        into.clear();
        std::swap(into, out);
    }

    struct Received {
        size_t consumed = 0;       // 0: no whole record at the front of the input yet
        std::span<uint8_t> data;   // application data, decrypted in place inside the input
    };
    // Processes at most one record at the front of `input`, which is decrypted in place.
    base::Result<Received> receive(std::span<uint8_t> input);

    // Protects `data` as full records (the last one may be short) and queues them. `padding`
    // zero bytes go into the last record, where the peer strips them (TLS 1.3 only): at most
    // paddingCapacity().
    base::Status write(std::span<const uint8_t> data, size_t padding = 0);
    // The most padding one write can carry: none before TLS 1.3, which has no record padding.
    size_t paddingCapacity() const;
    // Queues a KeyUpdate and moves our sending key forward (TLS 1.3, after the handshake).
    base::Status updateKeys(bool requestPeerUpdate);
    // Queues close_notify; nothing more can be written afterwards.
    void close();

    bool handshakeComplete() const { return handshakeInfo.complete; }
    bool peerClosed() const { return closeReceived; }
    const HandshakeInfo& info() const { return handshakeInfo; }
    const base::Error* error() const { return firstError ? &*firstError : nullptr; }
    // The largest plaintext one outgoing record carries (record_size_limit honoured).
    size_t maxRecordPlaintext() const { return writeLimit; }
    // Bytes one outgoing record of `plaintext` bytes takes on the wire.
    size_t recordSize(size_t plaintext) const;

private:
    enum class State : uint8_t {
        start,
        expectServerHello,
        expectEncryptedExtensions,
        expectCertificateOrRequest,
        expectCertificate,
        expectCertificateVerify,
        expectFinished,
        expectCertificate12,
        expectServerKeyExchange,
        expectServerHelloDone,
        expectChangeCipherSpec12,
        expectFinished12,
        traffic,
        failed,
    };
    static const char* expecting(State s);

    base::Error fail(base::Error e);
    void writeRecords(ContentType type, std::span<const uint8_t> payload, size_t padding = 0);
    void writeHandshake(HandshakeType type, std::span<const uint8_t> body);
    void writeChangeCipherSpec();

    base::Status onChangeCipherSpec(std::span<const uint8_t> payload);
    base::Status onAlert(std::span<const uint8_t> payload);
    base::Status onHandshakeBytes(std::span<const uint8_t> payload);
    base::Status onHandshake(uint8_t type, std::span<const uint8_t> body, std::span<const uint8_t> whole);
    base::Status onPostHandshake(uint8_t type, std::span<const uint8_t> body);

    // ServerHello, both versions (handshake_hello.cc).
    base::Status onServerHello(std::span<const uint8_t> body, std::span<const uint8_t> whole);
    base::Status checkSuite(uint16_t id, uint16_t version);
    base::Status onHelloRetryRequest(const ServerHello& sh, std::span<const uint8_t> whole);
    base::Status onServerHello13(const ServerHello& sh, std::span<const uint8_t> whole);
    base::Status onServerHello12(const ServerHello& sh, std::span<const uint8_t> whole);
    // Extensions either version's server may answer: the chosen protocol, and the limit on the
    // records we send (less `innerTypeBytes` of record overhead).
    base::Status acceptAlpn(std::span<const uint8_t> data);
    base::Status acceptRecordSizeLimit(std::span<const uint8_t> data, size_t innerTypeBytes);

    // TLS 1.3 flight (handshake13.cc).
    base::Status onEncryptedExtensions(std::span<const uint8_t> body, std::span<const uint8_t> whole);
    base::Status onCertificateRequest13(std::span<const uint8_t> body, std::span<const uint8_t> whole);
    base::Status onCertificate13(std::span<const uint8_t> certificateBody, std::span<const uint8_t> whole);
    base::Status onCompressedCertificate(std::span<const uint8_t> body, std::span<const uint8_t> whole);
    base::Status onCertificateVerify(std::span<const uint8_t> body, std::span<const uint8_t> whole);
    base::Status onFinished13(std::span<const uint8_t> body, std::span<const uint8_t> whole);
    base::Status onKeyUpdate(std::span<const uint8_t> body);
    base::Status installCipher(std::optional<RecordCipher>& slot, const Secret& secret, RecordCipher::Direction d);

    // TLS 1.2 flight (handshake12.cc).
    base::Status onCertificate12(std::span<const uint8_t> body, std::span<const uint8_t> whole);
    base::Status onServerKeyExchange(std::span<const uint8_t> body, std::span<const uint8_t> whole);
    base::Status onCertificateRequest12(std::span<const uint8_t> body, std::span<const uint8_t> whole);
    base::Status onServerHelloDone(std::span<const uint8_t> body, std::span<const uint8_t> whole);
    base::Status onFinished12(std::span<const uint8_t> body, std::span<const uint8_t> whole);
    base::Status acceptLeaf(const CertificateList& list);

    ClientHelloBuilder hello;
    LeafAuthenticator leafAuthenticator;
    State state = State::start;
    std::optional<base::Error> firstError;
    HandshakeInfo handshakeInfo;
    const CipherSuite* cipherSuite = nullptr;
    Transcript transcript;

    std::vector<uint8_t> out;        // records waiting to be sent
    std::vector<uint8_t> handshake;  // handshake bytes not yet forming a whole message
    std::optional<RecordCipher> readCipher, writeCipher;
    size_t writeLimit = kMaxPlaintext;
    uint16_t recordVersion = 0x0301;  // the first ClientHello's record says TLS 1.0, like browsers
    bool keyChanged = false;          // the message just handled must end its record
    bool closeReceived = false;
    bool closeSent = false;

    // TLS 1.3
    std::optional<KeySchedule13> schedule;
    Secret clientSecret, serverSecret;  // handshake, then application traffic secrets
    uint16_t retryGroup = 0;
    bool changeCipherSpecSent = false;
    bool applicationSettings = false;   // the server sent ALPS: answer with our own
    bool certificateRequested = false;
    std::vector<uint8_t> certificateRequestContext;
    EvpPkeyPtr leafKey;

    // TLS 1.2
    std::array<uint8_t, 32> serverRandom{};
    bool extendedMasterSecret = false, ticketExpected = false, statusExpected = false;
    std::optional<KeyShare> share12;
    std::vector<uint8_t> preMasterSecret;
    Secret masterSecret;
    std::optional<RecordCipher> pendingReadCipher;
};

}  // namespace fernway::tls
