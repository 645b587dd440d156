// Byte helpers, a ClientHello reader and the JA3/JA4 client fingerprints, computed from the
// bytes as a passive observer would, for tests of the ClientHello.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace fernway::tls::test {

// Spaces and newlines are dropped before pairing, so digits may be grouped freely. Other
// characters must be hex digits, so placeholders such as {g} have to be replaced first. An odd
// last digit is ignored.
inline std::vector<uint8_t> hex(std::string_view text) {
    auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
        return static_cast<uint8_t>(c - 'A' + 10);
    };
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\n') digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
    return out;
}

inline std::string toHex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

inline std::vector<uint8_t> toVector(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Both bytes must be equal and end in the nibble a: 0x1a1a matches, while 0x1a2a passes the mask
// but fails the byte comparison.
inline bool isGrease(uint16_t v) { return (v & 0x0f0f) == 0x0a0a && (v >> 8) == (v & 0xff); }

// A deterministic stand-in for the CSPRNG (splitmix64), so a seed names one connection.
class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state(seed) {}
    void operator()(std::span<uint8_t> out) {
        // Each output byte takes a full generator step and keeps its low 8 bits, so the stream
        // depends on the total bytes drawn, not on how calls divide them.
        for (uint8_t& b : out) b = static_cast<uint8_t>(next());
    }

private:
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    uint64_t state;
};

struct Extension {
    uint16_t type;
    std::vector<uint8_t> data;
};

struct ParsedHello {
    uint32_t bodyLength = 0;
    uint16_t legacyVersion = 0;
    std::vector<uint8_t> random, sessionId, compression;
    std::vector<uint16_t> ciphers;
    std::vector<Extension> extensions;

    // Returns the first match, or null if the type is absent. The pointer goes into extensions, so
    // it's valid while this hello lives and that vector isn't changed.
    const Extension* find(uint16_t type) const {
        auto it = std::find_if(extensions.begin(), extensions.end(), [&](const Extension& e) { return e.type == type; });
        return it == extensions.end() ? nullptr : &*it;
    }
    std::vector<uint16_t> types() const {
        std::vector<uint16_t> out;
        for (const auto& e : extensions) out.push_back(e.type);
        return out;
    }
};

// Bounds-checked big-endian reader; any overrun marks it failed.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> in) : input(in) {}
    // Width may be at most 4, or high bytes are shifted out of the result. An overrun returns 0
    // without moving, so a caller tells it from a real 0 by ok().
    uint32_t number(size_t width) {
        if (!need(width)) return 0;
        uint32_t v = 0;
        for (size_t i = 0; i < width; ++i) v = v << 8 | input[pos++];
        return v;
    }
    std::vector<uint8_t> bytes(size_t n) {
        if (!need(n)) return {};
        std::vector<uint8_t> out(input.begin() + pos, input.begin() + pos + n);
        pos += n;
        return out;
    }
    // If the length itself is cut short, number() gives 0 and bytes() then sees the failed flag,
    // so the result is empty.
    std::vector<uint8_t> vector(size_t lengthWidth) { return bytes(number(lengthWidth)); }
    // The length counts bytes, not entries. An odd length makes the inner reader fail on its last
    // entry, and that failure is copied to this reader so the caller's ok() reports it.
    std::vector<uint16_t> list16(size_t lengthWidth) {
        const std::vector<uint8_t> content = vector(lengthWidth);
        Reader inner(content);
        std::vector<uint16_t> out;
        while (inner.ok() && !inner.done()) out.push_back(static_cast<uint16_t>(inner.number(2)));
        if (!inner.ok()) failed = true;
        return out;
    }
    bool ok() const { return !failed; }
    bool done() const { return pos == input.size(); }

private:
    // pos never passes the end, so the subtraction can't wrap, whereas pos + n could for a huge n.
    // Failure is sticky: after one overrun, later reads fail too, which lets callers check once at
    // the end.
    bool need(size_t n) {
        if (failed || input.size() - pos < n) failed = true;
        return !failed;
    }
    std::span<const uint8_t> input;
    size_t pos = 0;
    bool failed = false;
};

// Reads a whole ClientHello handshake message; nullopt when anything is malformed or left over.
inline std::optional<ParsedHello> parseHello(std::span<const uint8_t> message) {
    Reader r(message);
    ParsedHello h;
    if (r.number(1) != 0x01) return std::nullopt;
    h.bodyLength = r.number(3);
    h.legacyVersion = static_cast<uint16_t>(r.number(2));
    h.random = r.bytes(32);
    h.sessionId = r.vector(1);
    h.ciphers = r.list16(2);
    h.compression = r.vector(1);
    // This copy must stay alive while ext reads it, because a Reader holds a span and not the
    // bytes.
    const std::vector<uint8_t> extensionBlock = r.vector(2);
    Reader ext(extensionBlock);
    while (ext.ok() && !ext.done()) {
        Extension e;
        e.type = static_cast<uint16_t>(ext.number(2));
        e.data = ext.vector(2);
        // A truncated extension is stored as well, but it leaves ext failed, and the check after
        // the loop then rejects the whole message.
        h.extensions.push_back(std::move(e));
    }
    // The length field leaves out the 4-byte header of type and length, so a 512-byte message must
    // state 508.
    if (!r.ok() || !r.done() || !ext.ok() || h.bodyLength + 4 != message.size()) return std::nullopt;
    return h;
}

// A missing extension and an empty list both give an empty vector. lengthWidth is the size of the
// list's own length prefix, which differs between extensions.
inline std::vector<uint16_t> list16Of(const ParsedHello& h, uint16_t type, size_t lengthWidth) {
    const Extension* e = h.find(type);
    if (e == nullptr) return {};
    return Reader(e->data).list16(lengthWidth);
}

inline std::string digestHex(const char* algorithm, std::string_view text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // size is set by the digest, so the hex text is 32 characters for MD5 and 64 for SHA256.
    EVP_Digest(text.data(), text.size(), out, &size, EVP_get_digestbyname(algorithm), nullptr);
    return toHex(std::span<const uint8_t>(out, size));
}

// Takes its list by value, so the hello keeps its GREASE entries and its order.
inline std::vector<uint16_t> withoutGrease(std::vector<uint16_t> v) {
    v.erase(std::remove_if(v.begin(), v.end(), isGrease), v.end());
    return v;
}

// JA3 (Salesforce): version, ciphers, extensions in wire order, groups, point formats; GREASE
// dropped. `sorted` gives JA3N, whose extension list is sorted numerically.
inline std::string ja3String(const ParsedHello& h, bool sorted = false) {
    auto join = [](const std::vector<uint16_t>& v) { return fmt::format("{}", fmt::join(v, "-")); };
    auto types = withoutGrease(h.types());
    if (sorted) std::sort(types.begin(), types.end());
    std::vector<uint16_t> formats;
    // Starts at 1 to skip the list's length byte: data 01 00 yields the single format 0. A missing
    // extension leaves the last JA3 field empty, with its comma kept.
    if (const Extension* e = h.find(0x000b); e != nullptr && !e->data.empty())
        for (size_t i = 1; i < e->data.size(); ++i) formats.push_back(e->data[i]);
    // Numbers are printed in decimal, so version 0x0303 becomes 771.
    return fmt::format("{},{},{},{},{}", h.legacyVersion, join(withoutGrease(h.ciphers)), join(types),
                       join(withoutGrease(list16Of(h, 0x000a, 2))), join(formats));
}
inline std::string ja3(const ParsedHello& h, bool sorted = false) { return digestHex("MD5", ja3String(h, sorted)); }

// JA4 (the JA4 authors' definition, TCP): a_b_c.
inline std::string ja4(const ParsedHello& h) {
    auto hex4 = [](const std::vector<uint16_t>& v) {
        std::vector<std::string> parts;
        for (uint16_t x : v) parts.push_back(fmt::format("{:04x}", x));
        return fmt::format("{}", fmt::join(parts, ","));
    };
    // GREASE has to go before the maximum is taken, since a value such as 0x1a1a would beat
    // 0x0304. Without this extension the legacy version decides.
    auto versions = withoutGrease(list16Of(h, 0x002b, 1));
    uint16_t version = versions.empty() ? h.legacyVersion : *std::max_element(versions.begin(), versions.end());
    const char* versionText = version == 0x0304 ? "13" : version == 0x0303 ? "12" : version == 0x0302 ? "11" : "10";
    auto ciphers = withoutGrease(h.ciphers);
    auto types = withoutGrease(h.types());
    std::string alpnMark = "00";
    if (const Extension* e = h.find(0x0010); e != nullptr && e->data.size() > 3) {
        // Bytes 0 and 1 hold the list length, byte 2 the first name's length, and the name starts
        // at 3. The name h2 gives the mark h2, and http/1.1 gives h1. The length is capped at the
        // data left, so a wrong one can't read past the end.
        size_t len = e->data[2];
        std::string first(e->data.begin() + 3, e->data.begin() + 3 + std::min(len, e->data.size() - 3));
        if (!first.empty()) alpnMark = std::string{first.front(), first.back()};
    }
    // Counts are capped at 99 to keep them two digits wide. They are taken before SNI and ALPN are
    // filtered out below, so both are included.
    std::string a = fmt::format("t{}{}{:02}{:02}{}", versionText, h.find(0x0000) ? 'd' : 'i',
                                std::min<size_t>(ciphers.size(), 99), std::min<size_t>(types.size(), 99), alpnMark);
    std::sort(ciphers.begin(), ciphers.end());
    // An empty cipher list gives twelve zeros in place of a hash, which keeps the field's width.
    std::string b = ciphers.empty() ? "000000000000" : digestHex("SHA256", hex4(ciphers)).substr(0, 12);
    std::vector<uint16_t> counted;
    // SNI and ALPN already show in the first part, so they stay out of this hash. Sorting makes it
    // independent of a shuffled extension order.
    std::copy_if(types.begin(), types.end(), std::back_inserter(counted), [](uint16_t t) { return t != 0x0000 && t != 0x0010; });
    std::sort(counted.begin(), counted.end());
    // Signature algorithms stay in wire order, so reordering them changes the fingerprint, unlike
    // ciphers and extensions.
    auto signatures = list16Of(h, 0x000d, 2);
    std::string cInput = signatures.empty() ? hex4(counted) : hex4(counted) + "_" + hex4(signatures);
    return a + "_" + b + "_" + digestHex("SHA256", cInput).substr(0, 12);
}

}  // namespace fernway::tls::test
