// The short identifier scan, the duration parser and the key pin reader take configuration text from outside.
#include <cstdlib>

#include "config/duration.h"
#include "config/key_pin.h"
#include "config/short_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = fernway::config::ScanShortID(text); bytes && bytes->size() * 2 > size) std::abort();
    (void)fernway::config::ParseDuration(text);
    if (auto pin = fernway::config::ParseKeyPin(text)) {
        auto again = fernway::config::ParseKeyPin(fernway::config::FormatKeyPin(*pin));
        if (!again || *again != *pin) std::abort();
    }
    return 0;
}
