// The Linux TUN driver: /dev/net/tun attached to a named interface (IFF_TUN | IFF_NO_PI, so reads
// and writes are bare IP packets), configured with the interface ioctls. An eventfd wakes a
// blocked read on close; the descriptor is released only when no call is using it.
#include "platform/tun_interface.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "base/io_errors.h"

namespace fernway::platform {
namespace {

constexpr const char* kPrivilegeAdvice =
    "creating a TUN interface needs the CAP_NET_ADMIN capability: run as root or grant it with "
    "'setcap cap_net_admin+ep' on the program";

// The default is errno as it stands at the call, so build the error before any cleanup, such as
// close, that may overwrite it.
base::Error systemError(std::string_view what, int number = errno) {
    const std::error_code code(number, std::generic_category());
    if (number == EPERM || number == EACCES)
        return base::Error(fmt::format("{}: {} ({})", what, code.message(), kPrivilegeAdvice), code);
    return base::Error(fmt::format("{}: {}", what, code.message()), code);
}

// Both fields are in network byte order, as the ioctls expect.
struct IPv4Prefix {
    in_addr address{};
    in_addr netmask{};
};

base::Result<IPv4Prefix> parsePrefix(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return base::errorf("invalid address format: {} (want address/prefix)", text);
    IPv4Prefix out;
    if (inet_pton(AF_INET, text.substr(0, slash).c_str(), &out.address) != 1)
        return base::errorf("invalid IPv4 address: {}", text.substr(0, slash));
    const std::string_view bits(text.data() + slash + 1, text.size() - slash - 1);
    int prefix = -1;
    const auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    // from_chars stops at the first character that is not a digit without calling it an error, so
    // comparing `end` is what refuses "24x". The range test refuses "-1" and "33".
    if (bits.empty() || error != std::errc{} || end != bits.data() + bits.size() || prefix < 0 || prefix > 32)
        return base::errorf("invalid prefix length: {}", bits);
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. For 24 the
    // shift is 8, giving 0xFFFFFF00.
    out.netmask.s_addr = htonl(prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix));
    return out;
}

base::Status checkName(const std::string& name) {
    // IFNAMSIZ counts the terminating zero. The copies into ifr_name further down have no length
    // check of their own and depend on this one.
    if (name.empty() || name.size() >= IFNAMSIZ)
        return base::errorf("invalid interface name {:?}: want 1 to {} characters", name, IFNAMSIZ - 1);
    for (const char c : name) {
        if (c == '/' || c == ':' || static_cast<unsigned char>(c) <= ' ')
            return base::errorf("invalid interface name {:?}: no '/', ':' or white space", name);
    }
    return {};
}

// Owns both descriptors. Reads and writes hold `inUse` shared, so they can run side by side; Close
// takes it exclusively before it releases the descriptors, so a running call cannot end up on a
// number the system has reused.
class LinuxTUNInterface final : public TUNInterface {
public:
    LinuxTUNInterface(int tunDescriptor, int wakeDescriptor, std::string givenName)
        : fd(tunDescriptor), wake(wakeDescriptor), interfaceName(std::move(givenName)) {}
    ~LinuxTUNInterface() override { Close(); }

    const std::string& name() const override { return interfaceName; }

    base::Result<std::size_t> ReadPacket(std::span<std::uint8_t> into) override {
        std::shared_lock lock(inUse);
        for (;;) {
            // Checked again after each wait, as this is how a reader woken by Close learns why.
            if (closed) return closedError();
            const ssize_t n = ::read(fd, into.data(), into.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EAGAIN && errno != EINTR) return systemError("read tun");
            // Waits for a packet or for Close. The result of poll is not needed: the loop checks
            // `closed` and tries the read again either way.
            pollfd waitFor[] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            ::poll(waitFor, 2, -1);
        }
    }

    base::Status WritePacket(std::span<const std::uint8_t> packet) override {
        std::shared_lock lock(inUse);
        // Tested with the lock held: Close sets the flag before it waits for the lock, so a call
        // that finds it false keeps a valid descriptor until it returns.
        if (closed) return closedError();
        if (::write(fd, packet.data(), packet.size()) < 0) return systemError("write tun");
        return {};
    }

    void Close() override {
        // Only the first call goes on, so an explicit Close followed by the destructor does not
        // close the descriptors twice.
        if (closed.exchange(true)) return;
        // The eventfd is never read, so once written it stays readable and wakes each waiting
        // reader, even one that is only about to enter poll.
        const std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
        // Must come after the flag and the wake-up: a reader waiting in poll holds the lock
        // shared, and without them this would wait until a packet happened to arrive.
        std::unique_lock lock(inUse);
        ::close(fd);
        ::close(wake);
    }

private:
    // The error code lets a caller tell a deliberate close from a failed read or write.
    static base::Error closedError() { return base::Error("TUN interface is closed", base::useOfClosedConnection()); }

    int fd;
    int wake;
    std::string interfaceName;
    std::atomic<bool> closed{false};
    std::shared_mutex inUse;  // shared by calls on `fd`, exclusive to release it
};

// Address, netmask, MTU, then up, through a throwaway socket in the caller's network namespace.
base::Status configure(const std::string& name, const IPv4Prefix& prefix, int mtu) {
    // No traffic passes through this socket; it only gives the ioctls a descriptor to work on.
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) return systemError("socket");
    // Address, MTU and flags share one union inside ifreq, so each use starts from a zeroed copy
    // holding just the name.
    auto request = [&] {
        ifreq r{};
        std::memcpy(r.ifr_name, name.data(), name.size());
        return r;
    };
    auto setAddress = [&](unsigned long operation, in_addr value) {
        ifreq r = request();
        auto* in = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
        in->sin_family = AF_INET;
        in->sin_addr = value;
        return ::ioctl(control, operation, &r) == 0;
    };
    base::Status status;
    ifreq flags = request();
    ifreq size = request();
    size.ifr_mtu = mtu;
    // The order matters: a netmask belongs to an address, so it can be set only once there is one.
    // The chain stops at the first failure, and the socket is closed on either outcome.
    if (!setAddress(SIOCSIFADDR, prefix.address)) {
        status = systemError("failed to set address on " + name);
    } else if (!setAddress(SIOCSIFNETMASK, prefix.netmask)) {
        status = systemError("failed to set netmask on " + name);
    } else if (::ioctl(control, SIOCSIFMTU, &size) != 0) {
        status = systemError(fmt::format("failed to set MTU {} on {}", mtu, name));
    } else if (::ioctl(control, SIOCGIFFLAGS, &flags) != 0) {
        status = systemError("failed to read flags of " + name);
    } else {
        // SIOCSIFFLAGS replaces the whole set, so the current flags are read first and these two
        // added to them.
        flags.ifr_flags |= IFF_UP | IFF_RUNNING;
        if (::ioctl(control, SIOCSIFFLAGS, &flags) != 0) status = systemError("failed to bring up " + name);
    }
    ::close(control);
    return status;
}

}  // namespace

base::Result<std::unique_ptr<TUNInterface>> createTUNInterface(const TUNSettings& settings) {
    // All settings are checked before the device is opened, so a bad one leaves no interface
    // behind.
    if (auto name = checkName(settings.name); !name) return name.error();
    auto prefix = parsePrefix(settings.address);
    if (!prefix) return prefix.error();
    if (settings.mtu < 68 || settings.mtu > 65535)
        return base::errorf("invalid MTU: {} (must be 68-65535)", settings.mtu);

    // O_NONBLOCK makes an idle read return EAGAIN, which sends ReadPacket to poll, where the
    // eventfd can wake it. Blocked in read itself, it would not notice Close.
    const int fd = ::open(settings.devicePath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        return base::Error(fmt::format("{} is missing: the kernel's TUN driver is not available. Load it with "
                                       "'modprobe tun'; in "
                                       "a container, pass the device in (for example --device /dev/net/tun)",
                                       settings.devicePath),
                           std::error_code(ENOENT, std::generic_category()));
    }
    if (fd < 0) return systemError("failed to open " + settings.devicePath);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::memcpy(request.ifr_name, settings.name.data(), settings.name.size());
    // On success the kernel writes the final name back into the request: "tun%d" may come back as
    // "tun0". The object and configure() therefore use that copy and not the name in the settings.
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        auto error = systemError("failed to create TUN interface " + settings.name);
        ::close(fd);
        return error;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        auto error = systemError("eventfd");
        ::close(fd);
        return error;
    }
    // From here the interface's destructor removes it, whatever fails below.
    auto tun = std::make_unique<LinuxTUNInterface>(fd, wake, request.ifr_name);
    if (auto configured = configure(tun->name(), *prefix, settings.mtu); !configured) return configured.error();
    return std::unique_ptr<TUNInterface>(std::move(tun));
}

}  // namespace fernway::platform
