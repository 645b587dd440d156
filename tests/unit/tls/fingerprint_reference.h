// The reference's facts about each preset's ClientHello, written out independently of the
// preset tables so the tests compare the encoder's bytes against them.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tls/presets.h"

namespace fernway::tls::test {

// It matches the GREASE pattern itself, so an expected list passes through the same filter as a
// parsed one.
inline constexpr uint16_t G = 0x0a0a;  // any GREASE value in an expected list

// One row of expectations for a preset. The lists describe the wire, while the fingerprints are
// digests to be compared with ones computed from the encoded bytes.
struct PresetFacts {
    Browser browser;
    std::string label;
    std::vector<uint16_t> ciphers;
    // SNI (0) and ECH (65037) are listed here where sent but have no entry in contents, because
    // their data varies. An empty string in contents means the extension is present with no data.
    std::vector<uint16_t> extensions;  // base order, padding (0x0015) left out
    bool pads;                         // the 256..511 padding rule applies
    // When set, compare the extensions between the GREASE ones as a set. The GREASE positions
    // themselves stay fixed.
    bool shuffles;                     // the extensions between the GREASE ones vary per connection
    // Chrome120 with an 11-byte name and a 144-byte ECH payload gives 339 + 11 + 144 = 494, which
    // falls under the padding rule. A 176-byte payload gives 526, which doesn't.
    size_t unpaddedBase;               // unpadded message length = base + SNI length + ECH payload length
    // Extension data as hex: {g} group GREASE, {v} version GREASE, {x} X25519 share, {p} P-256 share,
    // {h} X25519MLKEM768 share.
    std::map<uint16_t, std::string> contents;
    // These are the permitted choices, and one hello uses one of each. Chrome120 has four lengths
    // with one AEAD, Firefox120 one length with two AEADs.
    std::vector<uint16_t> echPayloadLengths, echAeads;  // empty: no ECH GREASE
    std::string ja3;                   // empty where the shuffle makes it vary
    // ja3n is also empty in several rows whose order is fixed, and there it means no value to
    // compare. Padding would add one to the extension count in ja4, turning t13d1516h2 into
    // t13d1517h2, so a padded hello needs that extension removed before comparing.
    std::string ja3n, ja4;             // with an SNI and without padding
};

// GoogleTest finds this through the argument's namespace and prints the label in place of a raw
// dump of the struct.
inline void PrintTo(const PresetFacts& facts, std::ostream* os) { *os << facts.label; }

inline const std::vector<PresetFacts>& presetFacts() {
    // The list length 000c is 12: 3 bytes for h2 with its length byte and 9 for http/1.1 with its
    // own. As h2 comes first, it supplies the ALPN mark in ja4.
    const std::string h2Http11 = "000c02683208687474702f312e31";
    // Status type 1, then two empty lists with 16-bit lengths, 5 bytes in all.
    const std::string status = "0100000000";
    // The prefix counts bytes, so 0010 covers eight 2-byte schemes. A change to the list must
    // change the prefix and the ja4 values of the rows that use it.
    const std::string chromiumSignatures = "0010 0403 0804 0401 0503 0805 0501 0806 0601";
    // 0805 appears twice on purpose of the format's byte count: 0016 is 22 bytes, or eleven
    // entries with the repeat. Dropping it would also change the last part of ja4.
    const std::string appleSignatures = "0016 0403 0804 0401 0503 0203 0805 0805 0501 0806 0601 0201";
    // The prefix 0029 is 41: 5 bytes for the GREASE share (group, length, one zero byte) and 36
    // for X25519 (group, length, 32-byte key).
    const std::string greaseX25519Share = "0029 {g} 0001 00 001d 0020 {x}";
    // Sixteen entries with the leading GREASE, so ja4 counts 15. Three rows share this list, and
    // their middle ja4 part is therefore the same.
    const std::vector<uint16_t> chromiumCiphers{G,      0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030,
                                                0xcca9, 0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
    // Built on the first call, copying the strings above, and kept for the rest of the program, so
    // returned references stay valid. Lists and digests in a row depend on each other. In
    // Android11, 12 ciphers, 7 extensions and no ALPN give t12d120700. In ChromeLatest the share
    // prefix 04ed is 1261: 5 for GREASE, 4 + 1216 for the hybrid share and 36 for X25519. That
    // hybrid share and its 2-byte group entry are also what raise its base from 339 to 1561.
    static const std::vector<PresetFacts> facts{
        {Browser::chrome120, "Chrome120", chromiumCiphers,
         {G, 0, 23, 65281, 10, 11, 35, 16, 5, 13, 18, 51, 45, 43, 27, 17513, 65037, G},
         true, true, 339,
         {{0x0a0a, ""}, {23, ""}, {65281, "00"}, {10, "0008 {g} 001d 0017 0018"}, {11, "0100"}, {35, ""},
          {16, h2Http11}, {5, status}, {13, chromiumSignatures}, {18, ""}, {51, greaseX25519Share}, {45, "0101"},
          {43, "06 {v} 0304 0303"}, {27, "02 0002"}, {17513, "0003 02 6832"}},
         {144, 176, 208, 240}, {0x0001},
         "", "473f0e7c0b6a0f7b049072f4e683068b", "t13d1516h2_8daaf6152771_02713d6af862"},
        {Browser::firefox120, "Firefox120",
         {0x1301, 0x1303, 0x1302, 0xc02b, 0xc02f, 0xcca9, 0xcca8, 0xc02c, 0xc030, 0xc00a, 0xc009, 0xc013, 0xc014,
          0x009c, 0x009d, 0x002f, 0x0035},
         {0, 23, 65281, 10, 11, 35, 16, 5, 34, 51, 43, 13, 45, 28, 65037},
         false, false, 404,  // the reference's 643 + n counts the fixed 239-byte ECH payload
         {{23, ""}, {65281, "00"}, {10, "000c 001d 0017 0018 0019 0100 0101"}, {11, "0100"}, {35, ""},
          {16, h2Http11}, {5, status}, {34, "0008 0403 0503 0603 0203"}, {51, "0069 001d 0020 {x} 0017 0041 {p}"},
          {43, "04 0304 0303"}, {13, "0016 0403 0503 0603 0804 0805 0806 0401 0501 0601 0203 0201"},
          {45, "0101"}, {28, "4001"}},
         {239}, {0x0001, 0x0003},
         "b5001237acdf006056b409cc433726b0", "", "t13d1715h2_5b57614c22b0_5c2c66f702b0"},
        {Browser::safari16, "Safari16",
         {G, 0x1301, 0x1302, 0x1303, 0xc02c, 0xc02b, 0xcca9, 0xc030, 0xc02f, 0xcca8, 0xc00a, 0xc009, 0xc014, 0xc013,
          0x009d, 0x009c, 0x0035, 0x002f, 0xc008, 0xc012, 0x000a},
         {G, 0, 23, 65281, 10, 11, 16, 5, 13, 18, 51, 45, 43, 27, G},
         true, false, 302,
         {{23, ""}, {65281, "00"}, {10, "000a {g} 001d 0017 0018 0019"}, {11, "0100"}, {16, h2Http11}, {5, status},
          {13, appleSignatures}, {18, ""}, {51, greaseX25519Share}, {45, "0101"},
          {43, "0a {v} 0304 0303 0302 0301"}, {27, "02 0001"}},
         {}, {},
         "773906b0efdefa24a7f2b8eb6985bf37", "44f7ed5185d22c92b96da72dbe68d307",
         "t13d2014h2_a09f3c656075_14788d8d241b"},
        {Browser::ios14, "iOS14",
         {G,      0x1301, 0x1302, 0x1303, 0xc02c, 0xc02b, 0xcca9, 0xc030, 0xc02f, 0xcca8, 0xc024, 0xc023, 0xc00a, 0xc009,
          0xc028, 0xc027, 0xc014, 0xc013, 0x009d, 0x009c, 0x003d, 0x003c, 0x0035, 0x002f, 0xc008, 0xc012, 0x000a},
         {G, 0, 23, 65281, 10, 11, 16, 5, 13, 18, 51, 45, 43, G},
         true, false, 307,
         {{23, ""}, {65281, "00"}, {10, "000a {g} 001d 0017 0018 0019"}, {11, "0100"}, {16, h2Http11}, {5, status},
          {13, appleSignatures}, {18, ""}, {51, greaseX25519Share}, {45, "0101"},
          {43, "0a {v} 0304 0303 0302 0301"}},
         {}, {},
         "656b9a2f4de6ed4909e157482860ab3d", "", "t13d2613h2_2802a3db6c62_845d286b0d67"},
        {Browser::android11, "Android11",
         {0xc02b, 0xc02c, 0xcca9, 0xc02f, 0xc030, 0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035},
         {0, 23, 65281, 10, 11, 5, 13},
         false, false, 170,
         {{23, ""}, {65281, "00"}, {10, "0006 001d 0017 0018"}, {11, "0100"}, {5, status},
          {13, "0012 0403 0804 0401 0503 0805 0501 0806 0601 0201"}},
         {}, {},
         "6c0f0a346dcd84cb4b97a0d9382c53fd", "", "t12d120700_d34a8e72043a_036209cd1ead"},
        {Browser::edge85, "Edge85", chromiumCiphers,
         {G, 0, 23, 65281, 10, 11, 35, 16, 5, 13, 18, 51, 45, 43, 27, G},
         true, false, 288,
         {{23, ""}, {65281, "00"}, {10, "0008 {g} 001d 0017 0018"}, {11, "0100"}, {35, ""}, {16, h2Http11},
          {5, status}, {13, chromiumSignatures}, {18, ""}, {51, greaseX25519Share}, {45, "0101"},
          {43, "0a {v} 0304 0303 0302 0301"}, {27, "02 0002"}},
         {}, {},
         "b32309a26951912be7dba376398abc3b", "", "t13d1515h2_8daaf6152771_de4a06bb82e3"},
        // Chrome 120 plus the hybrid share (4 + 1216 bytes) and its group (2 bytes), ALPS at 0x44cd.
        {Browser::chromeLatest, "ChromeLatest", chromiumCiphers,
         {G, 0, 23, 65281, 10, 11, 35, 16, 5, 13, 18, 51, 45, 43, 27, 17613, 65037, G},
         true, true, 339 + 1220 + 2,
         {{0x0a0a, ""}, {23, ""}, {65281, "00"}, {10, "000a {g} 11ec 001d 0017 0018"}, {11, "0100"}, {35, ""},
          {16, h2Http11}, {5, status}, {13, chromiumSignatures}, {18, ""},
          {51, "04ed {g} 0001 00 11ec 04c0 {h} 001d 0020 {x}"}, {45, "0101"}, {43, "06 {v} 0304 0303"},
          {27, "02 0002"}, {17613, "0003 02 6832"}},
         {144, 176, 208, 240}, {0x0001},
         "", "8e19337e7524d2573be54efb2b0784c9", "t13d1516h2_8daaf6152771_d8a2da3f94cd"},
    };
    return facts;
}

}  // namespace fernway::tls::test
