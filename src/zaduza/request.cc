/*
 * Converts a request to and from its flat byte form: big-endian numbers of fixed width, then the
 * address and the padding, each behind a one-byte length. The encoder's write order and the
 * decoder's fixed offsets describe the same layout separately, so a change to a field's place or
 * width must be made in both.
 */
#include "zaduza/request.h"

#include <chrono>

namespace fernway::zaduza {
namespace {

// Port 443 in 2 bytes gives 0x01, 0xBB; bits above the requested width are dropped.
void putBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t bigEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (auto b : bytes) value = value << 8 | b;
    return value;
}

}  // namespace

Request NewRequest(std::string host, std::uint16_t port) {
    Request request;
    request.Timestamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    request.Port = port;
    request.Address = std::move(host);
    return request;
}

base::Result<std::vector<std::uint8_t>> EncodeRequestHeader(const Request& request) {
    // A size of 256 would be stored as 0 in its length byte, and the decoder would then split the
    // header wrongly.
    if (request.Address.size() > kMaxFieldSize) return base::errorf("address too long: {}", request.Address.size());
    if (request.Padding.size() > kMaxFieldSize) return base::errorf("padding too long: {}", request.Padding.size());
    std::vector<std::uint8_t> out;
    out.reserve(kMinHeaderSize + request.Address.size() + request.Padding.size());
    putBigEndian(out, request.Magic, 4);
    // The unsigned cast keeps the bit pattern, so a negative timestamp also survives the decoder's
    // cast back.
    putBigEndian(out, static_cast<std::uint64_t>(request.Timestamp), 8);
    out.push_back(request.Command);
    putBigEndian(out, request.Port, 2);
    out.push_back(static_cast<std::uint8_t>(request.Address.size()));
    out.insert(out.end(), request.Address.begin(), request.Address.end());
    out.push_back(static_cast<std::uint8_t>(request.Padding.size()));
    out.insert(out.end(), request.Padding.begin(), request.Padding.end());
    return out;
}

base::Result<Request> DecodeRequestHeader(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kAddressLengthAt = 15;
    if (bytes.size() < kMinHeaderSize) return base::errorf("request header too short: {} bytes", bytes.size());
    Request request;
    request.Magic = static_cast<std::uint32_t>(bigEndian(bytes.subspan(0, 4)));
    request.Timestamp = static_cast<std::int64_t>(bigEndian(bytes.subspan(4, 8)));
    request.Command = bytes[12];
    request.Port = static_cast<std::uint16_t>(bigEndian(bytes.subspan(13, 2)));
    const std::size_t addressLength = bytes[kAddressLengthAt];
    // An 11-byte address puts the padding length at 15 + 1 + 11 = 27.
    const std::size_t paddingLengthAt = kAddressLengthAt + 1 + addressLength;
    // The minimum size only covers an empty address, so this index needs its own check before it
    // is read.
    if (paddingLengthAt >= bytes.size()) return base::errorf("request header too short for its address");
    const std::size_t paddingLength = bytes[paddingLengthAt];
    // Equality refuses trailing bytes as well as missing ones, and keeps both subspans below in
    // range.
    if (paddingLengthAt + 1 + paddingLength != bytes.size())
        return base::errorf("request header of {} bytes does not match its lengths", bytes.size());
    const auto address = bytes.subspan(kAddressLengthAt + 1, addressLength);
    request.Address.assign(address.begin(), address.end());
    const auto padding = bytes.subspan(paddingLengthAt + 1, paddingLength);
    request.Padding.assign(padding.begin(), padding.end());
    return request;
}

}  // namespace fernway::zaduza
