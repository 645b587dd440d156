#include "tls/presets.h"

namespace fernway::tls {

const Preset& presetOf(Browser browser) {
    switch (browser) {
        case Browser::chrome120: return preset::chrome120;
        case Browser::firefox120: return preset::firefox120;
        case Browser::safari16: return preset::safari16;
        case Browser::ios14: return preset::ios14;
        case Browser::android11: return preset::android11;
        case Browser::edge85: return preset::edge85;
        case Browser::chromeLatest: return preset::chromeLatest;
    }
    return preset::chrome120;
}

BrowserName nameOf(Browser browser) { return presetOf(browser).name; }

}  // namespace fernway::tls
