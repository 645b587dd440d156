// Curve25519 keys: generation, the public half, Diffie-Hellman, and the hexadecimal text form the
// configuration protocol uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "wireguard/bytes.h"

namespace fernway::wireguard {

// A fresh private key from the system's secure random source.
base::Result<Key> generatePrivateKey();
// Sets the bits X25519 fixes in a private key.
void clampPrivateKey(Key& key);
Key publicKey(const Key& privateKey);
// X25519(privateKey, peerPublic); nothing for a low-order peer key (all-zero result).
std::optional<Key> dh(const Key& privateKey, const Key& peerPublic);

std::string keyToHex(const Key& key);
// Exactly 64 hexadecimal digits of either case.
std::optional<Key> keyFromHex(std::string_view text);

}  // namespace fernway::wireguard
