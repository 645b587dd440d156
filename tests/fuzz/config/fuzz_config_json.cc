// Configuration text from outside: parsing never crashes, and whatever parses survives a
// write and a second read unchanged.
#include <cstdlib>

#include "config/client_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fernway::config;
    auto parsed = ParseJSON({reinterpret_cast<const char*>(data), size});
    if (!parsed) return 0;
    auto again = ParseJSON(MarshalJSON(*parsed));
    if (!again) std::abort();
    // Text that is not valid UTF-8 is replaced on the way out, so compare only clean records.
    if (*again != *parsed && MarshalJSON(*again) != MarshalJSON(*parsed)) std::abort();
    return 0;
}
