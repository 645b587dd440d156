// A datagram as the DNS forwarder meets it, taken both as a query (its EDNS size) and as a
// resolver's answer fitted to that size. Whatever the bytes, the fitted answer is the answer
// itself when it fits, and otherwise a message within the limit with the TC bit and the answer's ID.
#include <cstdlib>
#include <span>

#include "client/dns/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fernway::client::dns;
    const std::span datagram(data, size);
    if (classify(datagram) == DatagramKind::TooShort) return 0;
    (void)messageId(datagram);
    const std::size_t limit = acceptedAnswerSize(datagram);
    if (limit < kClassicUdpLimit || limit > 0xFFFF) std::abort();
    for (const std::size_t wanted : {limit, kClassicUdpLimit}) {
        const auto fitted = fitAnswer(datagram, wanted);
        if (size <= wanted) {
            if (!std::equal(fitted.begin(), fitted.end(), datagram.begin(), datagram.end())) std::abort();
            continue;
        }
        if (fitted.size() > wanted || fitted.size() < kHeaderSize) std::abort();
        if ((fitted[2] & 0x02) == 0 || messageId(fitted) != messageId(datagram)) std::abort();
    }
    return 0;
}
