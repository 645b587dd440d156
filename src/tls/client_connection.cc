/*
 * Drives a TLS client handshake and the traffic after it as a state machine over byte buffers.
 * receive takes one record, opens it if read keys are installed and dispatches on its content
 * type; handshake bytes gather in a buffer until a whole message can go to the handler the current
 * state allows. Outgoing messages become records in `out`, which the caller drains. Handlers here
 * return their errors, and receive passes them to fail, which queues the alert, unless firstError
 * is already set. start has to come before receive, and write works only in the traffic state.
 */
#include "tls/client_connection.h"

#include "tls/alert.h"

namespace fernway::tls {
namespace {

constexpr uint8_t kAlertWarning = 1, kAlertFatal = 2;
constexpr uint8_t kUserCanceled = 90;

}  // namespace

ClientConnection::ClientConnection(ClientHelloBuilder builder) : hello(std::move(builder)) {}

const char* ClientConnection::expecting(State s) {
    // There is no default case, so compilers can warn when a new State lacks a text; the return
    // after the switch covers values outside the enum.
    switch (s) {
    case State::start: return "nothing before start";
    case State::expectServerHello: return "ServerHello";
    case State::expectEncryptedExtensions: return "EncryptedExtensions";
    case State::expectCertificateOrRequest: return "Certificate or CertificateRequest";
    case State::expectCertificate: return "Certificate";
    case State::expectCertificateVerify: return "CertificateVerify";
    case State::expectFinished: return "Finished";
    case State::expectCertificate12: return "Certificate";
    case State::expectServerKeyExchange: return "ServerKeyExchange";
    case State::expectServerHelloDone: return "ServerHelloDone";
    case State::expectChangeCipherSpec12: return "ChangeCipherSpec";
    case State::expectFinished12: return "Finished";
    case State::traffic: return "application data";
    case State::failed: return "nothing after an error";
    }
    return "?";
}

base::Status ClientConnection::start() {
    if (state != State::start) return base::errorf("handshake already started");
    auto first = hello.first();
    if (!first) return fail(base::wrapf(first.error(), "building ClientHello"));
    handshakeInfo.serverName = hello.offer().serverName;  // the offer is filled by the first hello
    // The built hello already begins with its four-byte handshake header; it is skipped because
    // writeHandshake adds one itself.
    writeHandshake(HandshakeType::clientHello, std::span(*first).subspan(4));
    // Changed only after the first hello is framed, so that record keeps the older version number
    // while later cleartext ones carry 0x0303.
    recordVersion = kTls12;
    state = State::expectServerHello;
    return {};
}

void ClientConnection::consumeOutput(size_t n) {
    if (n >= out.size()) {
        out.clear();  // keeps the capacity: the next flight reuses it
        return;
    }
    // After a partial send the unsent bytes move to the front, so a span taken earlier from
    // pendingOutput must not be used any more.
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

size_t ClientConnection::recordSize(size_t plaintext) const {
    // Has to be exact, since writeRecords sizes the space for each record with it before sealing
    // into that space.
    return kRecordHeaderLength + plaintext + (writeCipher ? writeCipher->overhead() : 0);
}

void ClientConnection::writeRecords(ContentType type, std::span<const uint8_t> payload, size_t padding) {
    // The body runs once even for an empty payload, so an empty write still produces a record and
    // can carry padding.
    do {
        size_t size = std::min(payload.size(), writeLimit);
        size_t pad = 0;
        if (size == payload.size() && padding > 0) {
            // The last record carries the padding. Where both do not fit in one record, this one
            // leaves just enough bytes for a last record that holds them with the padding.
            pad = padding;
            // With a writeLimit of 100, padding of 30 and 90 bytes left, room is 70: this record
            // takes 20 bytes, and the last one takes 70 plus the 30 of padding. The unsigned
            // subtraction relies on padding staying below writeLimit, which write ensures through
            // paddingCapacity.
            const size_t room = writeLimit - pad;
            if (size > room) {
                size -= room;
                pad = 0;
            }
        }
        const auto chunk = payload.first(size);
        payload = payload.subspan(chunk.size());
        const size_t at = out.size();
        out.resize(at + recordSize(chunk.size()) + pad);
        // Taken only after the resize, which may move the buffer.
        const std::span<uint8_t> record(out.data() + at, out.size() - at);
        if (writeCipher) {
            if (auto st = writeCipher->seal(type, chunk, record, pad); !st) {
                // Drops just the record that failed to seal; those finished earlier in this call
                // stay queued. The error is stored directly because fail would come back into this
                // function to write its alert.
                out.resize(at);
                firstError = st.error();
                state = State::failed;
                return;
            }
        } else {
            writeRecordHeader(record.data(), type, recordVersion, chunk.size());
            std::copy(chunk.begin(), chunk.end(), record.begin() + kRecordHeaderLength);
        }
    } while (!payload.empty());
}

void ClientConnection::writeHandshake(HandshakeType type, std::span<const uint8_t> body) {
    std::vector<uint8_t> message;
    message.reserve(4 + body.size());
    appendHandshake(message, type, body);
    // The transcript covers handshake messages with their headers but not record framing, so the
    // message is added whole before it is split into records.
    transcript.add(message);
    writeRecords(ContentType::handshake, message);
}

void ClientConnection::writeChangeCipherSpec() {
    // Always in the clear, whatever keys are installed (RFC 8446 appendix D.4).
    const uint8_t record[] = {static_cast<uint8_t>(ContentType::changeCipherSpec), 0x03, 0x03, 0x00, 0x01, 0x01};
    out.insert(out.end(), std::begin(record), std::end(record));
    changeCipherSpecSent = true;
}

base::Error ClientConnection::fail(base::Error e) {
    // The first error wins: a later failure returns the stored one and queues no second alert.
    if (firstError) return *firstError;
    const Alert alert = alertFor(e);
    state = State::failed;
    if (alert != Alert::closeNotify) {
        const uint8_t payload[] = {kAlertFatal, static_cast<uint8_t>(alert)};
        writeRecords(ContentType::alert, payload);
    }
    // Set after the alert is written, so if sealing the alert fails too, the original cause
    // replaces that error.
    firstError = e;
    return e;
}

base::Result<ClientConnection::Received> ClientConnection::receive(std::span<uint8_t> input) {
    if (firstError) return *firstError;
    if (state == State::start) return base::errorf("receive before start");
    const auto header = peekRecordHeader(input);
    // An empty Received has consumed at 0 and the input is untouched, so the caller can come back
    // with the same bytes and more behind them.
    if (!header) return Received{};
    const size_t maxBody = !readCipher ? kMaxPlaintext : handshakeInfo.version == kTls13 ? kMaxCiphertext13 : kMaxCiphertext12;
    // Tested before the body has arrived, so an oversized record is refused from its header alone
    // instead of being buffered first.
    if (header->length > maxBody)
        return fail(tlsError(Alert::recordOverflow, "record of {} bytes exceeds the limit", header->length));
    if (input.size() < kRecordHeaderLength + header->length) return Received{};
    const auto record = input.first(kRecordHeaderLength + header->length);
    Received result{record.size(), {}};

    ContentType type = header->type;
    std::span<uint8_t> payload = record.subspan(kRecordHeaderLength);
    const bool protectedRecord = readCipher && type != ContentType::changeCipherSpec &&
                                 !(handshakeInfo.version == kTls13 && type == ContentType::alert);
    if (protectedRecord) {
        if (handshakeInfo.version == kTls13 && type != ContentType::applicationData)
            return fail(tlsError(Alert::unexpectedMessage, "unprotected record of type {} after the keys changed",
                                 static_cast<int>(type)));
        auto opened = readCipher->open(record);
        if (!opened) return fail(opened.error());
        // From here on the type is the one found inside the protection: a TLS 1.3 handshake
        // message arrives labelled as application data and is dispatched as handshake. The payload
        // is now the plaintext, which lies inside the caller's input.
        type = opened->type;
        payload = opened->plaintext;
    }

    base::Status st;
    switch (type) {
    case ContentType::changeCipherSpec: st = onChangeCipherSpec(payload); break;
    case ContentType::alert: st = onAlert(payload); break;
    case ContentType::handshake: st = onHandshakeBytes(payload); break;
    case ContentType::applicationData:
        // A pending partial handshake message also rules out application data, because its
        // fragments may not be interleaved with other records.
        if (state != State::traffic || !handshake.empty())
            st = tlsError(Alert::unexpectedMessage, "application data while expecting {}", expecting(state));
        else
            result.data = payload;
        break;
    default: st = tlsError(Alert::unexpectedMessage, "record of unknown type {}", static_cast<int>(type));
    }
    // onAlert stores firstError itself, so a fatal alert from the server is not answered with one
    // of ours; other errors go through fail, which queues the alert.
    if (!st) return firstError ? *firstError : fail(st.error());
    // Empty data with a nonzero consumed is normal for handshake, alert and ChangeCipherSpec
    // records. It does not mean the end of the stream, which peerClosed reports.
    return result;
}

base::Status ClientConnection::onChangeCipherSpec(std::span<const uint8_t> payload) {
    if (payload.size() != 1 || payload[0] != 1)
        return tlsError(Alert::unexpectedMessage, "malformed ChangeCipherSpec");
    if (handshakeInfo.version == kTls13) {
        // Middlebox compatibility: one may come any time before the server's Finished; it means nothing.
        if (state == State::traffic) return tlsError(Alert::unexpectedMessage, "ChangeCipherSpec after the handshake");
        return {};
    }
    // In TLS 1.2 this message switches the read keys, so a handshake message must not straddle it:
    // leftover bytes in the buffer are an error.
    if (state != State::expectChangeCipherSpec12 || !handshake.empty())
        return tlsError(Alert::unexpectedMessage, "ChangeCipherSpec while expecting {}", expecting(state));
    readCipher = std::move(pendingReadCipher);
    // Moving from an optional leaves it engaged, so it is emptied explicitly.
    pendingReadCipher.reset();
    state = State::expectFinished12;
    return {};
}

base::Status ClientConnection::onAlert(std::span<const uint8_t> payload) {
    if (payload.size() != 2) return tlsError(Alert::decodeError, "malformed alert");
    const uint8_t level = payload[0], description = payload[1];
    if (description == static_cast<uint8_t>(Alert::closeNotify)) {
        // Before the handshake is complete, a close_notify is a failure rather than an orderly
        // end.
        if (!handshakeComplete()) {
            firstError = base::errorf("server closed the connection during the handshake");
            state = State::failed;
            return *firstError;
        }
        // Only the server's direction ends here: write looks at closeSent, not at this flag, so we
        // can still send.
        closeReceived = true;
        return {};
    }
    // TLS 1.2 peers may warn (user_canceled, no_renegotiation) and carry on; TLS 1.3 only user_canceled.
    if (level == kAlertWarning && (description == kUserCanceled || handshakeInfo.version != kTls13)) return {};
    firstError = base::errorf("server sent alert {}", alertName(description));
    state = State::failed;
    return *firstError;
}

base::Status ClientConnection::onHandshakeBytes(std::span<const uint8_t> payload) {
    if (payload.empty()) return tlsError(Alert::unexpectedMessage, "empty handshake record");
    // Records and messages need not line up: one message may span several records and one record
    // may hold several messages, so bytes are collected first and cut into messages below.
    handshake.insert(handshake.end(), payload.begin(), payload.end());
    size_t pos = 0;
    while (handshake.size() - pos >= 4) {
        const std::span<const uint8_t> rest = std::span(handshake).subspan(pos);
        // The three bytes after the type are a big-endian length: 00 01 2c gives 256 + 44 = 300,
        // making a message of 304 bytes with its header.
        const size_t length = size_t{rest[1]} << 16 | size_t{rest[2]} << 8 | rest[3];
        // Checked before waiting for the body, so a huge announced length fails at its header
        // instead of filling the buffer.
        if (length > kMaxHandshakeMessage)
            return tlsError(Alert::decodeError, "{} of {} bytes is too long", handshakeTypeName(rest[0]), length);
        if (rest.size() < 4 + length) break;
        const auto whole = rest.first(4 + length);
        // Cleared for each message so that it reflects only the handler about to run. If that
        // handler changes keys, any bytes left over came in under the old ones and must not be
        // taken as the next message.
        keyChanged = false;
        if (auto st = onHandshake(whole[0], whole.subspan(4), whole); !st) return st;
        pos += whole.size();
        if (keyChanged && pos != handshake.size())
            return tlsError(Alert::unexpectedMessage, "handshake data after a key change in the same record");
    }
    // Done once after the loop because the spans given to the handlers point into this buffer; a
    // handler has to copy whatever it keeps. An incomplete message stays at the front for the next
    // record.
    handshake.erase(handshake.begin(), handshake.begin() + static_cast<std::ptrdiff_t>(pos));
    return {};
}

// Handlers get the message twice, as the body to parse and as the whole with its header, since the
// transcript needs the latter. A message that does not suit the state breaks out of the switch to
// the unexpected_message error at the end.
base::Status ClientConnection::onHandshake(uint8_t type, std::span<const uint8_t> body,
                                           std::span<const uint8_t> whole) {
    const auto t = static_cast<HandshakeType>(type);
    switch (state) {
    case State::expectServerHello:
        if (t == HandshakeType::serverHello) return onServerHello(body, whole);
        break;
    case State::expectEncryptedExtensions:
        if (t == HandshakeType::encryptedExtensions) return onEncryptedExtensions(body, whole);
        break;
    case State::expectCertificateOrRequest:
        if (t == HandshakeType::certificateRequest) return onCertificateRequest13(body, whole);
        // CertificateRequest is optional, so without one this state accepts the same messages as
        // expectCertificate.
        [[fallthrough]];
    case State::expectCertificate:
        if (t == HandshakeType::certificate) return onCertificate13(body, whole);
        if (t == HandshakeType::compressedCertificate) return onCompressedCertificate(body, whole);
        break;
    case State::expectCertificateVerify:
        if (t == HandshakeType::certificateVerify) return onCertificateVerify(body, whole);
        break;
    case State::expectFinished:
        if (t == HandshakeType::finished) return onFinished13(body, whole);
        break;
    case State::expectCertificate12:
        if (t == HandshakeType::certificate) return onCertificate12(body, whole);
        break;
    case State::expectServerKeyExchange:
        if (t == HandshakeType::certificateStatus && statusExpected) {
            // The stapled OCSP response is not used: chains are not verified.
            statusExpected = false;
            transcript.add(whole);
            return {};
        }
        if (t == HandshakeType::serverKeyExchange) return onServerKeyExchange(body, whole);
        break;
    case State::expectServerHelloDone:
        if (t == HandshakeType::certificateRequest && !certificateRequested) return onCertificateRequest12(body, whole);
        if (t == HandshakeType::serverHelloDone) return onServerHelloDone(body, whole);
        break;
    case State::expectChangeCipherSpec12:
        if (t == HandshakeType::newSessionTicket && ticketExpected) {
            ticketExpected = false;  // nothing is resumed; the ticket only enters the transcript
            transcript.add(whole);
            return {};
        }
        break;
    case State::expectFinished12:
        if (t == HandshakeType::finished) return onFinished12(body, whole);
        break;
    // The whole message is not passed on, as messages after the handshake do not enter the
    // transcript.
    case State::traffic: return onPostHandshake(type, body);
    default: break;
    }
    return tlsError(Alert::unexpectedMessage, "unexpected {} while expecting {}", handshakeTypeName(type),
                    expecting(state));
}

base::Status ClientConnection::onPostHandshake(uint8_t type, std::span<const uint8_t> body) {
    const auto t = static_cast<HandshakeType>(type);
    if (handshakeInfo.version == kTls13) {
        if (t == HandshakeType::newSessionTicket) return {};  // nothing is resumed
        if (t == HandshakeType::keyUpdate) return onKeyUpdate(body);
    } else if (t == HandshakeType::helloRequest && body.empty()) {
        return {};  // renegotiation is never started; ignoring the request is allowed
    }
    return tlsError(Alert::unexpectedMessage, "unexpected {} after the handshake", handshakeTypeName(type));
}

size_t ClientConnection::paddingCapacity() const {
    // One byte of the last record stays data, so that no record is padding alone.
    return state == State::traffic && handshakeInfo.version == kTls13 ? writeLimit - 1 : 0;
}

base::Status ClientConnection::write(std::span<const uint8_t> data, size_t padding) {
    if (firstError) return *firstError;
    if (state != State::traffic || closeSent) return base::errorf("write before the handshake or after close");
    if (padding > paddingCapacity()) return base::errorf("{} bytes of record padding exceed what a record holds", padding);
    writeRecords(ContentType::applicationData, data, padding);
    // writeRecords returns nothing, so a sealing failure shows only in firstError. Records sealed
    // before it remain in the output.
    if (firstError) return *firstError;
    return {};
}

void ClientConnection::close() {
    // Repeated calls queue a single close_notify, and nothing is sent before start or after an
    // error. Reading is unaffected: receive does not look at closeSent.
    if (closeSent || firstError || state == State::start) return;
    closeSent = true;
    const uint8_t payload[] = {kAlertWarning, static_cast<uint8_t>(Alert::closeNotify)};
    writeRecords(ContentType::alert, payload);
}

}  // namespace fernway::tls
