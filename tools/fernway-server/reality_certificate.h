// The certificate that answers an admitted client: Ed25519, naming the server name the client
// sent, with the key proof (reality/key_proof.h) in place of a signature.
#pragma once

#include <string>

#include <openssl/ssl.h>

#include "base/error.h"
#include "tls/openssl_ptr.h"
#include "tls/secret.h"

namespace fernway::server {

class ProvingIdentity {
public:
    // A fresh Ed25519 key for the life of the server.
    static base::Result<ProvingIdentity> create();

    // Makes `ssl` answer its handshake with TLS 1.3 and a certificate for `serverName` that carries
    // the proof for `authKey`.
    base::Status presentOn(SSL* ssl, const tls::Secret& authKey, const std::string& serverName) const;

private:
    explicit ProvingIdentity(tls::EvpPkeyPtr signingKey) : key(std::move(signingKey)) {}
    tls::EvpPkeyPtr key;
};

// A server that proved it holds the key signs CertificateVerify with that Ed25519 key whatever
// the hello offered, as servers of this kind do; libssl signs only with a scheme the hello
// offered, so this hello callback adds Ed25519 to its view of the offer. The handshake's
// transcript has already taken the hello as received, so nothing the peers hash changes.
int offerEd25519ToLibssl(SSL* ssl, int* alert, void* arg);

}  // namespace fernway::server
