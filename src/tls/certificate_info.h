// What the engine reads from the server's leaf certificate. Chains are not verified: a server may
// present a self-signed certificate for a borrowed name; the handshake still proves it holds the
// leaf's private key.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "tls/openssl_ptr.h"

namespace fernway::tls {

struct LeafCertificate {
    EvpPkeyPtr publicKey;
    std::vector<std::string> dnsNames;  // subjectAltName dNSName entries, in order
    std::string commonName;             // the subject's last CN, empty if none
};

base::Result<LeafCertificate> parseLeafCertificate(std::span<const uint8_t> der);

}  // namespace fernway::tls
