// Shared setup of the TLS fuzz targets: a client whose hello draws fixed bytes, so runs repeat,
// and a scripted server to walk it past ServerHello.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/tls_scripted_server.h"
#include "tls/client_connection.h"

namespace fernway::tls::fuzz {

inline void fixedRandom(std::span<uint8_t> out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
}

inline Browser browserFrom(uint8_t selector) {
    static constexpr Browser kAll[] = {Browser::chrome120, Browser::firefox120, Browser::safari16,    Browser::ios14,
                                       Browser::android11, Browser::edge85,     Browser::chromeLatest};
    return kAll[selector % std::size(kAll)];
}

// Feeds `bytes` to the client until it fails, consumes everything, or wants more.
inline void feed(ClientConnection& client, std::vector<uint8_t> bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        auto r = client.receive(std::span(bytes).subspan(at));
        if (!r || r->consumed == 0) return;
        at += r->consumed;
    }
}

// A client that has read a good ServerHello (TLS 1.3, x25519) from the scripted server.
struct AfterServerHello {
    explicit AfterServerHello(Browser browser) : client(ClientHelloBuilder(browser, "www.example.com", fixedRandom)) {
        if (!client.start().ok()) return;
        auto ch = test::ScriptedServer13::readClientHello(client.pendingOutput());
        if (!ch || ch->x25519Share.empty()) return;
        server.emplace(std::move(*ch));
        feed(client, server->serverHello(server->serverHelloBody()));
    }
    bool ready() const { return server.has_value() && !client.error(); }

    ClientConnection client;
    std::optional<test::ScriptedServer13> server;
};

}  // namespace fernway::tls::fuzz
