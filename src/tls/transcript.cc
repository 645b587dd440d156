/*
 * Messages pass through two stores in turn: add appends to pending while ctx is null, and feeds
 * ctx directly once setDigest has created it and replayed the backlog. current and
 * restartWithMessageHash need ctx and return an error before that.
 */
#include "tls/transcript.h"

namespace fernway::tls {

void Transcript::add(std::span<const uint8_t> message) {
    if (!ctx) {
        pending.insert(pending.end(), message.begin(), message.end());
        return;
    }
    EVP_DigestUpdate(ctx.get(), message.data(), message.size());
}

base::Status Transcript::setDigest(const EVP_MD* md) {
    messageDigest = md;
    ctx.reset(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) return base::errorf("hash init failed");
    EVP_DigestUpdate(ctx.get(), pending.data(), pending.size());
    pending.clear();
    pending.shrink_to_fit();
    return {};
}

base::Result<Digest> Transcript::current() const {
    if (!ctx) return base::errorf("transcript hash not chosen yet");
    // Finalizing ends a context, so a copy is finalized and ctx can still take later messages.
    EvpMdCtxPtr copy(EVP_MD_CTX_new());
    Digest d;
    unsigned int n = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx.get()) != 1 || EVP_DigestFinal_ex(copy.get(), d.bytes.data(), &n) != 1)
        return base::errorf("hash failed");
    d.size = n;
    return d;
}

base::Status Transcript::restartWithMessageHash() {
    auto first = current();
    if (!first) return first.error();
    // This wipes what was hashed so far, so the digest in first must be taken beforehand.
    if (EVP_DigestInit_ex2(ctx.get(), messageDigest, nullptr) != 1) return base::errorf("hash init failed");
    // The last three bytes are the big-endian body length: a SHA-256 digest gives 254, 0, 0, 32.
    const uint8_t header[4] = {254, 0, 0, static_cast<uint8_t>(first->size)};  // handshake type message_hash
    EVP_DigestUpdate(ctx.get(), header, sizeof header);
    EVP_DigestUpdate(ctx.get(), first->bytes.data(), first->size);
    return {};
}

}  // namespace fernway::tls
