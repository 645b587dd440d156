// The server list the page hands over comes from the back end: whatever the bytes, a sync
// either fails and changes nothing, or leaves a list whose entries all have a key, an id, a name
// and the defaults filled, and whose file reads back as the same list.
#include <cstdlib>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "app/servers/server_list.h"
#include "scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Never run: loading, saving and syncing measure nothing.
    boost::asio::io_context io;
    using fernway::app::ServerList;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const fernway::fuzz::ScratchDir dir;
    const auto file = dir.path() / "servers.json";

    ServerList list(file, io.get_executor());
    if (!list.SyncServersFromAPI(R"([{"url": "old.example.test"}])").ok()) std::abort();
    const std::string before = list.GetServersList().value();
    if (!list.SyncServersFromAPI(text).ok()) {
        if (list.GetServersList().value() != before) std::abort();
        return 0;
    }
    for (const auto& entry : list.snapshot()) {
        if (entry.key().empty() || entry.ID.empty() || entry.Name.empty() || entry.ServerName.empty() ||
            entry.Fingerprint.empty())
            std::abort();
        (void)fernway::app::pingTarget(entry);
        (void)fernway::app::pingDialAddress(entry.URL);
    }
    ServerList reloaded(file, io.get_executor());
    if (!reloaded.load().ok() || reloaded.GetServersList().value() != list.GetServersList().value()) std::abort();
    (void)list.GetBestServer();
    return 0;
}
