// User identifiers and public keys arrive as text from the back end and from share links.
#include <cstdlib>

#include "crypto/public_key.h"
#include "crypto/uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fernway::crypto;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto id = ParseUUID(text)) {
        auto again = ParseUUID(id->String());
        if (!again || !(*again == *id)) std::abort();
    }
    (void)PublicKeyFromBase64(text);
    return 0;
}
