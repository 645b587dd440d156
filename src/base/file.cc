/*
 * Loads a whole file into memory in 8 KiB chunks and turns open, read and size failures into error
 * results.
 */
#include "base/file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace fernway::base {

Result<std::string> readFile(const std::string& path, std::size_t maxSize) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return errorf("failed to read {}: {}", path, std::strerror(errno));
    std::string text;
    char chunk[8192];
    // The final chunk is usually short: read() then reports failure, but gcount() still gives the
    // bytes to keep.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > maxSize) return errorf("failed to read {}: larger than {} bytes", path, maxSize);
    }
    if (in.bad()) return errorf("failed to read {}: {}", path, std::strerror(errno));
    return text;
}

}  // namespace fernway::base
