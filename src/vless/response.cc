/*
 * Reads the response header (version, addons length, addons) without asking for a byte beyond it.
 * ResponseHeaderParser is a state machine that accepts input in pieces of any size;
 * DecodeResponseHeader asks wanted() how much to read, feeds in what arrived and repeats until
 * done. stage and fieldRead carry the position between calls.
 */
#include <algorithm>

#include "base/io_errors.h"
#include "vless/header.h"

namespace fernway::vless {

std::size_t ResponseHeaderParser::wanted() const {
    switch (stage) {
        case Stage::version:
        case Stage::addonsLength: return 1;
        case Stage::addons: return addonsLength - fieldRead;
        case Stage::done: return 0;
    }
    return 0;
}

std::size_t ResponseHeaderParser::feed(std::span<const std::uint8_t> bytes) {
    std::size_t used = 0;
    while (used < bytes.size() && stage != Stage::done) {
        switch (stage) {
            case Stage::version:
                parsedHeader.Version = bytes[used++];
                stage = Stage::addonsLength;
                break;
            case Stage::addonsLength:
                addonsLength = bytes[used++];
                // With no addons the header ends here. Entering the addons stage would make
                // wanted() return 0 with the parser not yet done.
                stage = addonsLength == 0 ? Stage::done : Stage::addons;
                break;
            case Stage::addons: {
                const std::size_t take = std::min(wanted(), bytes.size() - used);
                parsedHeader.Addons.insert(parsedHeader.Addons.end(), bytes.begin() + used, bytes.begin() + used + take);
                used += take;
                fieldRead += take;
                if (fieldRead == addonsLength) stage = Stage::done;
                break;
            }
            case Stage::done: break;
        }
    }
    // Less than bytes.size() when the header ended inside the input; the rest is left to the
    // caller.
    return used;
}

base::Error ResponseHeaderParser::failure(const base::Error& cause) const {
    // A stream that ends inside a field has lost data; one that ends between fields just ended.
    base::Error reason = cause;
    // Only addons bytes raise fieldRead, so a stream that ends before the version, the length or
    // the first addons byte is reported as a plain EOF.
    if (base::isEndOfStream(cause.code()))
        reason = base::Error(fieldRead > 0 ? "unexpected EOF" : "EOF", cause.code());
    switch (stage) {
        case Stage::version: return base::wrapf(reason, "failed to read version");
        case Stage::addonsLength: return base::wrapf(reason, "failed to read addons length");
        default: return base::wrapf(reason, "failed to read addons");
    }
}

base::Result<ResponseHeader> DecodeResponseHeader(HeaderReader& reader) {
    ResponseHeaderParser parser;
    // The addons length comes from one byte, so wanted() never exceeds 255.
    std::uint8_t buffer[255];
    while (!parser.done()) {
        const IoResult result = reader.read(std::span(buffer, parser.wanted()));
        parser.feed(std::span(buffer, result.bytes));
        // Bytes delivered along with an error are fed first, so an error arriving with the last
        // header byte does not fail the call.
        if (result.error && !parser.done()) return parser.failure(base::Error(result.error.message(), result.error));
        if (result.bytes == 0 && !result.error)
            continue;  // a reader may return nothing now and more later
    }
    return parser.header();
}

}  // namespace fernway::vless
