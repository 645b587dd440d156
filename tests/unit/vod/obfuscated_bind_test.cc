// The sealing bind over real loopback sockets: a plain UDP socket plays the server, sending what a
// scanner, a stale peer or the real server would, and reading what the bind sends.
#include "vod/obfuscated_bind.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <sodium.h>

#include "base/io_errors.h"
#include "base/log.h"

namespace fernway::vod {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each byte of the key is `fill`, so two calls with the same value open each other's datagrams,
// while keyed(0x43) is a foreign key to keyed(0x42).
std::shared_ptr<const Obfuscator> keyed(std::uint8_t fill) {
    Obfuscator::Key key;
    key.fill(fill);
    return std::make_shared<const Obfuscator>(key);
}

// Keeps the bind's per-datagram lines for the checks and off the test output.
class CapturedLog {
public:
    CapturedLog() {
        // The sink holds `this`, so the tests declare the log before the bind: locals are
        // destroyed in reverse order, and a line logged while the bind goes away still finds a
        // live object. The sink that was in place comes back in the destructor.
        previous = base::setLogSink([this](std::string_view line) {
            std::lock_guard lock(mu);
            text += std::string(line) + "\n";
        });
    }
    ~CapturedLog() { base::setLogSink(previous); }
    // The lines logged since the last call.
    std::string take() {
        std::lock_guard lock(mu);
        return std::exchange(text, {});
    }

private:
    // Guards `text`, since a line may be logged on another thread than the one calling take(), as
    // when a receive runs on a thread of its own.
    std::mutex mu;
    std::string text;
    base::LogSink previous;
};

// The server's side: a plain socket on a loopback address of either family.
class Peer {
public:
    explicit Peer(bool v6 = false) : family(v6 ? AF_INET6 : AF_INET) {
        // With SOCK_CLOEXEC a program started by exec does not inherit the socket and so cannot
        // keep the port occupied.
        fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_storage at = address(0);
        socklen_t length = sizeof at;
        // ASSERT_ returns from the function it is in, which a constructor does not allow, so a
        // failed bind is recorded as a test failure and construction goes on.
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), size()), 0);
        // Port 0 left the choice to the kernel, so the tests never fight over a fixed port.
        // getsockname overwrites `at` with the port picked, in network byte order.
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
    }
    ~Peer() { close(fd); }

    // The datagram leaves from the bound socket, so the bind under test sees endpoint() as its
    // source. An empty datagram is valid UDP: sendto then returns 0, which equals the size.
    void sendTo(std::uint16_t to, const Bytes& datagram) {
        const sockaddr_storage at = address(to);
        ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&at), size()),
                  static_cast<ssize_t>(datagram.size()));
    }
    Bytes receive() {
        // The buffer is larger than the largest UDP payload, so nothing is cut off. recv blocks
        // until a datagram comes, so call this only after a send that succeeded; an error gives
        // back an empty vector.
        Bytes buffer(65536);
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        buffer.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return buffer;
    }
    // The tests compare this text with the bind's log lines and with DstToString, so its form must
    // match theirs exactly, brackets around the IPv6 address included.
    std::string endpoint() const {
        return family == AF_INET6 ? "[::1]:" + std::to_string(port) : "127.0.0.1:" + std::to_string(port);
    }

    // In host byte order; address() converts it. It is public because tests also need the bare
    // number, to open the bind on it or to build an address of the other family.
    std::uint16_t port = 0;

private:
    // sockaddr_storage has room for either family. The system calls must still be given size(),
    // the length of the structure really filled in, and not the size of the storage.
    sockaddr_storage address(std::uint16_t p) const {
        sockaddr_storage at{};
        if (family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&at);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(p);
            in6->sin6_addr = in6addr_loopback;
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&at);
            in->sin_family = AF_INET;
            in->sin_port = htons(p);
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        return at;
    }
    socklen_t size() const { return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

    int family;
    int fd = -1;
};

// Creating an IPv6 socket can succeed on a machine where ::1 is not configured, so the probe also
// binds to it. The port stays 0, so a port in use cannot make the probe fail.
bool hasIPv6Loopback() {
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_addr = in6addr_loopback;
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

struct Received {
    base::Result<std::size_t> count;
    Bytes packet;
    std::string from;
};

// Calls the receive function with room for one datagram: the three arrays run in parallel, and
// slot 0 of each describes the same packet. With a count of 0 or an error, `packet` and `from`
// stay empty and the endpoint pointer, still null, is not touched.
Received receiveOne(const wireguard::ReceiveFunc& receive) {
    Bytes buffer(65536);
    const std::span<std::uint8_t> packets[] = {buffer};
    std::size_t sizes[1] = {};
    wireguard::EndpointPtr endpoints[1];
    auto count = receive(packets, sizes, endpoints);
    Received out{count, {}, {}};
    if (count.ok() && *count == 1) {
        out.packet.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(sizes[0]));
        out.from = endpoints[0]->DstToString();
    }
    return out;
}

const Bytes kMessage(148, 0x01);

// A dropped datagram is reported as a success with count 0, not as an error, so one bad sender
// cannot look like a broken socket to whoever loops over the receive function.
TEST(ObfuscatedBind, ReceivedDatagramsOpenOrAreDroppedSilently) {
    const auto obfuscator = keyed(0x42);
    const struct {
        const char* name;
        std::function<Bytes()> datagram;
        std::size_t count;   // what the receive function reports; 0 is a dropped datagram
        std::string logged;  // in the reason logged for a drop
    } cases[] = {
        {"a sealed message round trips", [&] { return *obfuscator->Obfuscate(kMessage); }, 1, ""},
        {"one bit flipped",
         [&] {
             auto d = *obfuscator->Obfuscate(kMessage);
             // Byte 60 lies behind the 24-byte nonce and inside the 148 bytes of ciphertext
             // (offsets 24 to 171), so only the authentication tag can reveal the change.
             d[60] ^= 0x10;
             return d;
         },
         0, "chacha20poly1305: message authentication failed"},
        {"sealed under a foreign key", [] { return *keyed(0x43)->Obfuscate(kMessage); }, 0,
         "chacha20poly1305: message authentication failed"},
        {"empty datagram", [] { return Bytes{}; }, 0, "packet too short"},
        {"short junk", [] { return Bytes(23, 0x5a); }, 0, "packet too short"},
        {"junk as long as a nonce and less than a tag", [] { return Bytes(39, 0x5a); }, 0,
         "chacha20poly1305: message authentication failed"},
        {"random junk",
         [] {
             // 188 is 148 + 40, the length of a sealed kMessage, so the junk cannot be told from a
             // real datagram by its size.
             Bytes junk(188);
             randombytes_buf(junk.data(), junk.size());
             return junk;
         },
         0, "chacha20poly1305: message authentication failed"},
        {"a sealed empty message", [&] { return *obfuscator->Obfuscate({}); }, 0, ""},
    };
    CapturedLog log;
    ObfuscatedBind bind(obfuscator);
    auto opened = bind.Open(0);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    Peer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.sendTo(opened->port, c.datagram());
        // receivers[0] serves the IPv4 socket, which is where this peer's datagrams arrive. Each
        // call takes one datagram off the socket; if a drop waited for the next one instead of
        // returning 0, the test would hang here.
        const auto got = receiveOne(opened->receivers[0]);
        ASSERT_TRUE(got.count.ok()) << got.count.error().text();
        EXPECT_EQ(*got.count, c.count);
        if (c.count == 1) {
            EXPECT_EQ(got.packet, kMessage);
            EXPECT_EQ(got.from, server.endpoint());
        }
        // Taken in each round, also when nothing else is checked, so that a line from one case
        // cannot satisfy the next.
        const std::string lines = log.take();
        EXPECT_NE(lines.find("DEBUG: Received packet"), std::string::npos);
        // The sealed empty message has count 0 too, but it authenticates and merely carries
        // nothing, so it has no failure reason to look for.
        if (!c.logged.empty()) {
            EXPECT_NE(lines.find("DEBUG: Deobfuscation failed from " + server.endpoint() + ": " + c.logged),
                      std::string::npos)
                << lines;
        }
    }
    // After all that junk the bind still carries real traffic.
    server.sendTo(opened->port, *obfuscator->Obfuscate(kMessage));
    EXPECT_EQ(receiveOne(opened->receivers[0]).packet, kMessage);
    EXPECT_TRUE(bind.Close().ok());
}

// One Send call with two buffers must give two datagrams. They leave one socket over loopback, so
// the peer reads them in the order they were sent, and the different sizes and fills would show a
// swap.
TEST(ObfuscatedBind, SendSealsEachBufferInOrder) {
    CapturedLog log;
    const auto obfuscator = keyed(0x42);
    ObfuscatedBind bind(obfuscator);
    ASSERT_TRUE(bind.Open(0).ok());
    Peer server;
    auto endpoint = bind.ParseEndpoint(server.endpoint());
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();

    const Bytes first(32, 0xa1);
    const Bytes second(1420, 0xb2);
    const wireguard::ByteView buffers[] = {first, second};
    ASSERT_TRUE(bind.Send(buffers, **endpoint).ok());
    for (const Bytes* expected : {&first, &second}) {
        const Bytes datagram = server.receive();
        // Sealing adds 24 bytes of nonce in front and a 16-byte tag behind, 40 in all.
        EXPECT_EQ(datagram.size(), expected->size() + 40);
        auto plain = obfuscator->Deobfuscate(datagram);
        ASSERT_TRUE(plain.ok());
        EXPECT_EQ(*plain, *expected);
    }
    // The logged size is that of the sealed datagram: 32 bytes of the first buffer + 40 = 72.
    EXPECT_NE(log.take().find("DEBUG: Sending packet 72 bytes to " + server.endpoint()), std::string::npos);
    EXPECT_TRUE(bind.Close().ok());
}

// Implements the whole interface and names a well-formed destination, so a refusal can come only
// from the type of the object and not from its address.
class ForeignEndpoint final : public wireguard::Endpoint {
public:
    void ClearSrc() override {}
    std::string SrcToString() const override { return {}; }
    wireguard::IPAddress SrcIP() const override { return std::nullopt; }
    std::string DstToString() const override { return "127.0.0.1:1"; }
    wireguard::IPAddress DstIP() const override { return std::nullopt; }
    wireguard::Bytes DstToBytes() const override { return {127, 0, 0, 1}; }
};

TEST(ObfuscatedBind, AnEndpointOfAnotherKindIsRefusedBeforeAnythingIsSent) {
    CapturedLog log;
    const auto obfuscator = keyed(0x42);
    ObfuscatedBind bind(obfuscator);
    ASSERT_TRUE(bind.Open(0).ok());
    Peer server;
    const Bytes refused(16, 0x01);
    const Bytes carried(16, 0x02);
    const wireguard::ByteView refusedBuffers[] = {refused};
    const auto sent = bind.Send(refusedBuffers, ForeignEndpoint{});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().text(), "invalid endpoint type");
    // The first datagram the server sees is the one sent after the refusal.
    const wireguard::ByteView carriedBuffers[] = {carried};
    // The parsed endpoint is a temporary that lives until the end of the full expression, which is
    // long enough for Send to use the reference.
    ASSERT_TRUE(bind.Send(carriedBuffers, **bind.ParseEndpoint(server.endpoint())).ok());
    // The two messages differ in their fill, so a datagram sent despite the refusal would arrive
    // first and fail this comparison.
    EXPECT_EQ(*obfuscator->Deobfuscate(server.receive()), carried);
}

// [::]:port taken by someone else: the bind runs on IPv4 alone.
TEST(ObfuscatedBind, WithoutTheIPv6SocketOnlyIPv4PeersAreReached) {
    if (!hasIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    CapturedLog log;
    const auto obfuscator = keyed(0x42);
    ObfuscatedBind bind(obfuscator);
    // The squatter's port is free on IPv4 unless another program happens to hold it: then another.
    std::optional<Peer> v6Squatter;
    // Starts as an error so that the loop below runs at least once.
    base::Result<wireguard::OpenedBind> opened = base::Error("not opened");
    for (int attempt = 0; attempt < 5 && !opened.ok(); ++attempt) {
        // emplace destroys the former squatter, closing its socket, before a new one gets a port
        // from the kernel. Five failed attempts in a row fail the test.
        v6Squatter.emplace(true);
        opened = bind.Open(v6Squatter->port);
    }
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    // Losing one family must not make the bind move to another port: it keeps the one asked for
    // and returns a receive function for the IPv4 socket alone.
    EXPECT_EQ(opened->port, v6Squatter->port);
    EXPECT_EQ(opened->receivers.size(), 1u);

    Peer server;
    const Bytes message(64, 0x0c);
    const wireguard::ByteView buffers[] = {message};
    // The peer listens on IPv4 only, but that does not matter: the send has to fail in the bind,
    // which has no IPv6 socket to send from.
    const auto toV6 = bind.Send(buffers, **bind.ParseEndpoint("[::1]:" + std::to_string(server.port)));
    ASSERT_FALSE(toV6.ok());
    EXPECT_EQ(toV6.error().text(), "address family not supported by protocol");

    // The IPv4-mapped form of 127.0.0.1 goes out through the IPv4 socket.
    auto mapped = bind.ParseEndpoint("[::ffff:127.0.0.1]:" + std::to_string(server.port));
    ASSERT_TRUE(mapped.ok()) << mapped.error().text();
    // The endpoint keeps the 16-byte form it was parsed from, even though its datagrams go out as
    // IPv4.
    EXPECT_EQ((*mapped)->DstToBytes().size(), 16u);
    ASSERT_TRUE(bind.Send(buffers, **mapped).ok());
    EXPECT_EQ(*obfuscator->Deobfuscate(server.receive()), message);
    EXPECT_TRUE(bind.Close().ok());
}

TEST(ObfuscatedBind, BothFamiliesWhenTheMachineHasThem) {
    if (!hasIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    CapturedLog log;
    const auto obfuscator = keyed(0x42);
    ObfuscatedBind bind(obfuscator);
    auto opened = bind.Open(0);
    ASSERT_TRUE(opened.ok());
    // One receive function for each open socket. The rest of the test sends over IPv6, so it
    // cannot go on without the second.
    ASSERT_EQ(opened->receivers.size(), 2u);

    Peer server(true);
    const Bytes message(80, 0x0d);
    const wireguard::ByteView buffers[] = {message};
    ASSERT_TRUE(bind.Send(buffers, **bind.ParseEndpoint(server.endpoint())).ok());
    const Bytes datagram = server.receive();
    EXPECT_EQ(*obfuscator->Deobfuscate(datagram), message);
    EXPECT_EQ(log.take().find("DEBUG: Sending packet"), std::string::npos);  // no line on the IPv6 path
}

TEST(ObfuscatedBind, CloseEndsABlockedReceiveAndLaterSends) {
    CapturedLog log;
    ObfuscatedBind bind(keyed(0x42));
    auto opened = bind.Open(0);
    ASSERT_TRUE(opened.ok());
    // Written by the receiver thread and read only after join(), which is what makes the access
    // without a lock correct.
    std::optional<Received> got;
    std::thread receiver([&] { got = receiveOne(opened->receivers[0]); });
    // Nothing makes Close wait for the thread to reach its receive, so it may run before that call
    // or while it blocks. Both orders must end in the same closed-connection error, and join()
    // returns only if the receive does.
    ASSERT_TRUE(bind.Close().ok());
    receiver.join();
    ASSERT_FALSE(got->count.ok());
    EXPECT_EQ(got->count.error().code(), base::useOfClosedConnection());

    const Bytes message(16, 0);
    const wireguard::ByteView buffers[] = {message};
    // Parsing an endpoint works on a closed bind as well, so the failure checked here is that of
    // Send.
    EXPECT_FALSE(bind.Send(buffers, **bind.ParseEndpoint("127.0.0.1:9")).ok());
    // Open after Close binds afresh.
    auto again = bind.Open(0);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(bind.Close().ok());
}

// The bind is never opened here: batch size, mark and endpoint parsing must all work without
// sockets.
TEST(ObfuscatedBind, EndpointsAndTheirTexts) {
    ObfuscatedBind bind(keyed(0x42));
    EXPECT_EQ(bind.BatchSize(), 1u);
    EXPECT_TRUE(bind.SetMark(51820).ok());
    const struct {
        const char* text;
        std::string error;  // empty: parsed
        std::string dst;
        std::size_t bytes;
        std::string ip;  // DstIP as text
    } cases[] = {
        {"127.0.0.1:51820", "", "127.0.0.1:51820", 4, "127.0.0.1"},
        {"[2001:db8::1]:443", "", "[2001:db8::1]:443", 16, "2001:db8::1"},
        {"[::ffff:10.0.0.1]:1", "", "10.0.0.1:1", 16, "::ffff:10.0.0.1"},
        {"localhost:80", "", "127.0.0.1:80", 4, "127.0.0.1"},
        {"10.0.0.1", "address 10.0.0.1: missing port in address", "", 0, ""},
        {"10.0.0.1:65536", "invalid port \"65536\"", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto endpoint = bind.ParseEndpoint(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(endpoint.ok());
            EXPECT_EQ(endpoint.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
        const auto& e = **endpoint;
        EXPECT_EQ(e.DstToString(), c.dst);
        EXPECT_EQ(e.DstToBytes().size(), c.bytes);
        ASSERT_TRUE(e.DstIP().has_value());
        EXPECT_EQ(e.DstIP()->to_string(), c.ip);
        // Parsing sets only the destination, so the source stays empty in both forms.
        EXPECT_EQ(e.SrcToString(), "");
        EXPECT_FALSE(e.SrcIP().has_value());
    }
    // Three bytes are neither an IPv4 address (4) nor an IPv6 one (16), so there is no IP to
    // return.
    EXPECT_FALSE(Endpoint(UDPAddress{{1, 2, 3}, 5}).DstIP().has_value());
}

}  // namespace
}  // namespace fernway::vod
