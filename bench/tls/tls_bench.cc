// The TLS engine against OpenSSL's libssl in the same run: bulk record throughput on the same
// suite (sealing what we send; the peer sealing and us opening what we receive), and full
// handshakes per second against the same libssl server. Prints fernway/libssl ratios at the end.
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "support/tls_scripted_server.h"
#include "tls/client_connection.h"
#include "tls/libssl_pair.h"

namespace fernway::bench {
namespace {

using tls::ClientConnection;
using tls::test::ScriptedServer13;

// Application bytes per iteration. TLS caps a record at 16384 bytes of plaintext, so 65536 bytes
// take at least four records.
constexpr size_t kChunk = 64 * 1024;

// One cipher suite under the names each side needs: `openssl` configures libssl, `id` is the TLS
// code point given to the scripted server, and `label` goes into the benchmark names.
struct Suite {
    const char* label;
    const char* openssl;
    uint16_t id;
};
constexpr Suite kSuites[] = {{"AES-128-GCM", "TLS_AES_128_GCM_SHA256", 0x1301},
                             {"AES-256-GCM", "TLS_AES_256_GCM_SHA384", 0x1302},
                             {"ChaCha20-Poly1305", "TLS_CHACHA20_POLY1305_SHA256", 0x1303}};

// Built once, since every EnginePair can present the same certificate and key.
const tls::test::TestIdentity& identity() {
    static const auto id = tls::test::makeIdentity("P-256");
    return id;
}

// Our client after a full handshake with the scripted server.
struct EnginePair {
    // Runs the whole handshake, so a benchmark that builds the pair before its loop does not time
    // it. Each server message enters the transcript, so the calls below must keep the order of the
    // TLS 1.3 flight.
    explicit EnginePair(uint16_t suite) : client(tls::ClientHelloBuilder(tls::Browser::chrome120, "www.example.com")) {
        (void)client.start();
        // The server is built from the client's own hello, which is why it is optional and filled
        // only here. The hello must be read before the next line discards it.
        server.emplace(*ScriptedServer13::readClientHello(client.pendingOutput()), suite);
        client.consumeOutput(client.pendingOutput().size());
        auto& s = *server;
        std::vector<uint8_t> flight = s.serverHello(s.serverHelloBody());
        auto add = [&flight](const std::vector<uint8_t>& b) { flight.insert(flight.end(), b.begin(), b.end()); };
        add(s.message(tls::HandshakeType::encryptedExtensions, ScriptedServer13::encryptedExtensionsBody()));
        add(s.message(tls::HandshakeType::certificate, ScriptedServer13::certificateBody(identity().der)));
        // 0x0403 is ecdsa_secp256r1_sha256, the signature scheme that goes with the P-256 key.
        add(s.message(tls::HandshakeType::certificateVerify, s.certificateVerifyBody(identity().key.get(), 0x0403)));
        add(s.finished(s.finishedBody()));
        receiveAll(flight);
        // Discards what the client queued in answer to the flight, so that a send benchmark starts
        // with no handshake bytes in its output.
        client.consumeOutput(client.pendingOutput().size());
    }

    // Feeds `bytes` to the client piece by piece, because one receive call may consume only part
    // of them, and returns the plaintext bytes obtained. An error or a call that consumes nothing
    // ends the loop early, so the sum then falls short of what was sent.
    size_t receiveAll(std::vector<uint8_t>& bytes) {
        size_t at = 0, data = 0;
        while (at < bytes.size()) {
            auto r = client.receive(std::span(bytes).subspan(at));
            if (!r || r->consumed == 0) break;
            data += r->data.size();
            at += r->consumed;
        }
        return data;
    }

    ClientConnection client;
    std::optional<ScriptedServer13> server;
};

void sendFernway(benchmark::State& state, Suite suite) {
    EnginePair p(suite.id);
    const std::vector<uint8_t> data(kChunk, 0x61);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        (void)p.client.write(data);
        // Taking the output in every iteration keeps sealed records from piling up in the client.
        p.client.takeOutput(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void sendLibssl(benchmark::State& state, Suite suite) {
    LibsslPair p(suite.openssl);
    p.handshake();
    // Records go to a null BIO, as they would go straight to a socket.
    BIO* sink = BIO_new(BIO_s_null());
    // Replaces only the write side and hands `sink` over to the SSL object. It has to come after
    // the handshake, which needs the BIO pair to reach the server.
    SSL_set0_wbio(p.client.get(), sink);
    const std::vector<uint8_t> data(kChunk, 0x61);
    for (auto _ : state) benchmark::DoNotOptimize(SSL_write(p.client.get(), data.data(), kChunk));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void receiveFernway(benchmark::State& state, Suite suite) {
    EnginePair p(suite.id);
    const std::vector<uint8_t> data(tls::kMaxPlaintext, 0x62);
    std::vector<uint8_t> wire;
    // The peer's sealing is inside the timed loop, as it is in receiveLibssl, so both receive
    // figures cover sealing plus opening.
    for (auto _ : state) {
        wire.clear();
        // Each pass seals one record of kMaxPlaintext bytes; with 16384 that makes four passes for
        // 65536 bytes.
        for (size_t sent = 0; sent < kChunk; sent += data.size()) {
            const auto record = p.server->protect(tls::ContentType::applicationData, data);
            wire.insert(wire.end(), record.begin(), record.end());
        }
        benchmark::DoNotOptimize(p.receiveAll(wire));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void receiveLibssl(benchmark::State& state, Suite suite) {
    LibsslPair p(suite.openssl);
    p.handshake();
    const std::vector<uint8_t> data(kChunk, 0x62);
    std::vector<uint8_t> in(kChunk);
    for (auto _ : state) {
        // The 1 MiB BIO buffers hold the whole chunk with its record overhead, so the write
        // completes without a reader working alongside it.
        SSL_write(p.server.ssl.get(), data.data(), kChunk);
        pump(p.server.network, p.clientNetwork);
        // SSL_read hands out at most one record's data per call, so it takes several calls to
        // collect the chunk. Stopping on n <= 0 keeps a failed read from looping forever.
        for (size_t got = 0; got < kChunk;) {
            const int n = SSL_read(p.client.get(), in.data(), static_cast<int>(in.size()));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

// One full handshake of our client (Chrome's hello) with a libssl server in memory.
void handshakeFernway(benchmark::State& state) {
    // Made once outside the loop: loading the certificate and key is not part of a handshake's
    // cost, while creating the two connections is.
    const auto serverContext = makeServerContext("TLS_AES_128_GCM_SHA256");
    std::vector<uint8_t> toServer, fromServer(1 << 16);
    for (auto _ : state) {
        ClientConnection client(tls::ClientHelloBuilder(tls::Browser::chrome120, "www.example.com"));
        auto server = acceptInMemory(serverContext.get());
        (void)client.start();
        // Each turn passes the client's output to the server, lets the server advance and feeds
        // its answer back. The loop ends when the client is done, fails, or gets no answer from
        // the server.
        while (!client.handshakeComplete() && !client.error()) {
            client.takeOutput(toServer);
            BIO_write(server.network, toServer.data(), static_cast<int>(toServer.size()));
            SSL_do_handshake(server.ssl.get());
            const int n = BIO_read(server.network, fromServer.data(), static_cast<int>(fromServer.size()));
            if (n <= 0) break;
            std::vector<uint8_t> wire(fromServer.begin(), fromServer.begin() + n);
            // One read may hold several records, so receive is called until all of them are
            // consumed.
            for (size_t at = 0; at < wire.size();) {
                auto r = client.receive(std::span(wire).subspan(at));
                if (!r || r->consumed == 0) break;
                at += r->consumed;
            }
        }
        // The client completes before its last message has been delivered. It is sent here, and
        // only a result of 1 from the server shows that both ends finished.
        client.takeOutput(toServer);
        BIO_write(server.network, toServer.data(), static_cast<int>(toServer.size()));
        if (SSL_do_handshake(server.ssl.get()) != 1) state.SkipWithError("handshake failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void handshakeLibssl(benchmark::State& state) {
    const auto serverContext = makeServerContext("TLS_AES_128_GCM_SHA256");
    // The client offers three suites but the server context allows one, so TLS_AES_128_GCM_SHA256
    // is negotiated, the same as in handshakeFernway.
    const auto clientContext = makeClientContext("TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    for (auto _ : state) {
        SslPtr client(SSL_new(clientContext.get()));
        BIO *internal = nullptr, *network = nullptr;
        BIO_new_bio_pair(&internal, 1 << 16, &network, 1 << 16);
        SSL_set_bio(client.get(), internal, internal);
        SSL_set_connect_state(client.get());
        SSL_set_tlsext_host_name(client.get(), "www.example.com");
        auto server = acceptInMemory(serverContext.get());
        int c = 0, s = 0;
        // Both results must be 1 in the same round; normally that is the second one. The limit of
        // ten stops a handshake that cannot complete.
        for (int round = 0; round < 10 && !(c == 1 && s == 1); ++round) {
            c = SSL_do_handshake(client.get());
            pump(network, server.network);
            s = SSL_do_handshake(server.ssl.get());
            pump(server.network, network);
        }
        if (c != 1 || s != 1) state.SkipWithError("handshake failed");
        // The SSL object owns only the internal end of the pair, so the network end is freed by
        // hand.
        BIO_free(network);
    }
    state.SetItemsProcessed(state.iterations());
}

// Keeps each run's rate so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median (reported after the single runs) is the one kept.
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            auto it = r.counters.find("bytes_per_second");
            // The send and receive benchmarks report bytes per second, the handshakes items per
            // second; a run with neither counter is left out of the map.
            if (it == r.counters.end()) it = r.counters.find("items_per_second");
            // run_name does not carry the aggregate's suffix, so the median overwrites the single
            // runs' rate under the same key.
            if (it != r.counters.end()) rates[r.run_name.str()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace
}  // namespace fernway::bench

int main(int argc, char** argv) {
    using namespace fernway::bench;
    // The names end in /fernway or /libssl after a common prefix; the ratio loop below relies on
    // this to pair the runs.
    for (const auto& s : kSuites) {
        benchmark::RegisterBenchmark(fmt::format("send/{}/fernway", s.label).c_str(), sendFernway, s);
        benchmark::RegisterBenchmark(fmt::format("send/{}/libssl", s.label).c_str(), sendLibssl, s);
        benchmark::RegisterBenchmark(fmt::format("receive/{}/fernway", s.label).c_str(), receiveFernway, s);
        benchmark::RegisterBenchmark(fmt::format("receive/{}/libssl", s.label).c_str(), receiveLibssl, s);
    }
    benchmark::RegisterBenchmark("handshake/fernway", handshakeFernway);
    benchmark::RegisterBenchmark("handshake/libssl", handshakeLibssl);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, rate] : reporter.rates) {
        // For example "send/AES-128-GCM/fernway" is cut to "send/AES-128-GCM" and its peer looked
        // up as "send/AES-128-GCM/libssl". With rates of 3 and 2 GB/s the line shows 1.50, so
        // above 1 the engine is faster. A peer that did not run, say because of a filter, gives no
        // line.
        const auto slash = name.rfind("/fernway");
        if (slash == std::string::npos) continue;
        const auto peer = reporter.rates.find(name.substr(0, slash) + "/libssl");
        if (peer == reporter.rates.end() || peer->second == 0) continue;
        fmt::print("ratio {}: fernway/libssl = {:.2f}\n", name.substr(0, slash), rate / peer->second);
    }
    benchmark::Shutdown();
    return 0;
}
