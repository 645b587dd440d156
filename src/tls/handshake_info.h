// What a finished (or failed) handshake negotiated, for the dialer and the diagnostic tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fernway::tls {

struct HandshakeInfo {
    bool complete = false;
    uint16_t version = 0;      // 0x0304 or 0x0303
    uint16_t cipherSuite = 0;
    uint16_t group = 0;        // key exchange group
    std::string alpn;          // empty when none was negotiated
    std::string serverName;    // the server name we sent
    std::vector<std::string> leafDnsNames;
    std::string leafCommonName;
    std::vector<std::vector<uint8_t>> peerCertificates;  // DER, leaf first
    bool helloRetried = false;
    uint16_t certificateCompression = 0;  // the algorithm of a CompressedCertificate, 0 for none
    bool leafAuthenticated = false;       // the leaf passed the connection's LeafAuthenticator
};

}  // namespace fernway::tls
