// The tunnel server's panel answers a vOD connection's two requests: whatever it sends, decoding
// either refuses it with one of its texts or yields the "data" object.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/vod/vod_panel_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded = fernway::app::decodeVODPanelAnswer(std::string(reinterpret_cast<const char*>(data), size));
    if (decoded.ok()) {
        if (!decoded->is_object()) std::abort();
        return 0;
    }
    const auto& text = decoded.error().text();
    if (!text.starts_with("failed to decode response: ") && !text.starts_with("server error: ")) std::abort();
    return 0;
}
