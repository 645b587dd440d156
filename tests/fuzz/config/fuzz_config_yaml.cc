// Configuration text from outside: parsing never crashes, and whatever parses survives a
// write and a second read unchanged.
#include <cstdlib>

#include "config/client_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fernway::config;
    auto parsed = ParseYAML({reinterpret_cast<const char*>(data), size});
    if (!parsed) return 0;
    auto again = ParseYAML(MarshalYAML(*parsed));
    if (!again || !(*again == *parsed)) std::abort();
    return 0;
}
