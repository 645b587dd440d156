/*
 * Converts a server record between JSON, the C++ struct, the tunnel client's configuration and the
 * multi-hop data. serverRecordFromJson and toJson use the same keys, so a record written by one
 * reads back through the other, and a key added to one is needed in the other too. A chain is held
 * as one record plus its Hops, while the JSON form lists the first server again inside "hops".
 * clientConfigFor covers that first server and multihopInfoFor a single further hop.
 */
#include "app/connection/server_record.h"

#include "transport/host_port.h"

namespace fernway::app {
namespace {

using json = nlohmann::json;

std::string text(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The braces fill ServerHop by position, so this order has to follow the order of its members; all
// six are strings, and a swap would compile unnoticed. An element that isn't an object becomes an
// empty hop, which keeps the later ones in their places.
ServerHop hopFromJson(const json& object) {
    if (!object.is_object()) return {};
    return {text(object, "name"),       text(object, "address"),     text(object, "public_key"),
            text(object, "short_id"),   text(object, "server_name"), text(object, "fingerprint")};
}

json toJson(const ServerHop& hop) {
    return {{"name", hop.Name},           {"address", hop.Address},         {"public_key", hop.PublicKey},
            {"short_id", hop.ShortID},    {"server_name", hop.ServerName}, {"fingerprint", hop.Fingerprint}};
}

}  // namespace

ServerRecord serverRecordFromJson(const json& object) {
    ServerRecord r;
    if (!object.is_object()) return r;
    r.ID = text(object, "id");
    r.Name = text(object, "name");
    r.Location = text(object, "location");
    r.Status = text(object, "status");
    r.Address = text(object, "address");
    r.PublicKey = text(object, "public_key");
    r.ShortID = text(object, "short_id");
    r.ServerName = text(object, "server_name");
    // A name of another type keeps its place as an empty name, so the list keeps its length.
    if (const auto names = object.find("server_names"); names != object.end() && names->is_array())
        for (const auto& name : *names) r.ServerNames.push_back(name.is_string() ? name.get<std::string>() : "");
    r.Fingerprint = text(object, "fingerprint");
    r.RotateSNI = flag(object, "rotate_sni");
    r.SNIRotateInterval = text(object, "sni_rotate_interval");
    r.PinnedPublicKey = text(object, "pinned_public_key");
    // Element 0 repeats the record's own server, so reading starts at index 1: three elements give
    // two Hops, and an array of none or one gives no Hops.
    if (object.contains("is_multihop"))
        if (const auto hops = object.find("hops"); hops != object.end() && hops->is_array())
            for (std::size_t i = 1; i < hops->size(); ++i) r.Hops.push_back(hopFromJson((*hops)[i]));
    return r;
}

json toJson(const ServerRecord& r) {
    json object = {{"id", r.ID},
                   {"name", r.Name},
                   {"location", r.Location},
                   {"status", r.Status},
                   {"address", r.Address},
                   {"public_key", r.PublicKey},
                   {"short_id", r.ShortID},
                   {"server_name", r.ServerName},
                   {"server_names", r.ServerNames},
                   {"fingerprint", r.Fingerprint},
                   {"rotate_sni", r.RotateSNI},
                   {"sni_rotate_interval", r.SNIRotateInterval},
                   {"pinned_public_key", r.PinnedPublicKey}};
    if (!r.Hops.empty()) {
        // The first server is rebuilt from the record's own fields because reading the list back
        // skips element 0: two Hops are written as three elements and read back as two.
        json hops = json::array({toJson(ServerHop{r.Name, r.Address, r.PublicKey, r.ShortID, r.ServerName, r.Fingerprint})});
        for (const auto& hop : r.Hops) hops.push_back(toJson(hop));
        object["is_multihop"] = true;
        object["hops"] = std::move(hops);
    }
    return object;
}

config::ClientConfig clientConfigFor(const ServerRecord& record, const std::string& userID,
                                     const std::string& localSocks5) {
    config::ClientConfig c;
    c.Server = record.Address;
    c.UserID = userID;
    c.LocalSocks5 = localSocks5;
    auto& r = c.Reality;
    r.ServerName = record.ServerName;
    r.ServerNames = record.ServerNames;
    r.PublicKey = record.PublicKey;
    r.ShortID = record.ShortID;
    r.Fingerprint = record.Fingerprint;
    r.RotateSNI = record.RotateSNI;
    r.SNIRotateInterval = record.SNIRotateInterval;
    r.PinnedPublicKey = record.PinnedPublicKey;
    // Rotation with a single configured name keeps to that name rather than to none.
    if (r.ServerNames.empty() && r.RotateSNI && !r.ServerName.empty()) r.ServerNames = {r.ServerName};
    return c;
}

vless::MultihopInfo multihopInfoFor(const ServerHop& hop, const std::string& userID) {
    vless::MultihopInfo info;
    info.UserID = userID;
    info.NextHopAddress = hop.Address;
    // 443 stands unless a port can be read: "h:8443" gives host "h" and port 8443, "h" alone stays
    // whole with 443, and a port that doesn't parse leaves 443 beside the split-off host.
    info.NextHopPort = 443;
    if (auto split = transport::SplitHostPort(hop.Address)) {
        info.NextHopAddress = split->host;
        if (auto port = transport::ParsePort(split->port)) info.NextHopPort = *port;
    }
    info.PublicKey = hop.PublicKey;
    info.ShortID = hop.ShortID;
    info.ServerName = hop.ServerName;
    info.Fingerprint = hop.Fingerprint;
    return info;
}

}  // namespace fernway::app
