// "servers.json" can be edited by anyone with the user's rights: whatever it holds, loading
// either fails or gives a list that is saved and read back unchanged.
#include <cstdlib>
#include <fstream>

#include <boost/asio/io_context.hpp>

#include "app/servers/server_list.h"
#include "scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Never run: loading, saving and syncing measure nothing.
    boost::asio::io_context io;
    using fernway::app::ServerList;
    const fernway::fuzz::ScratchDir dir;
    const auto file = dir.path() / "servers.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    ServerList list(file, io.get_executor());
    if (!list.load().ok()) return 0;
    const auto entries = list.snapshot();
    if (entries.empty()) return 0;
    // Marking an entry active saves the whole list.
    if (!list.SetActiveServer(entries.front().ID).ok()) std::abort();
    ServerList reloaded(file, io.get_executor());
    if (!reloaded.load().ok() || reloaded.GetServersList().value() != list.GetServersList().value()) std::abort();
    (void)reloaded.GetBestServer();
    return 0;
}
