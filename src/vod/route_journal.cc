#include "vod/route_journal.h"

#include <system_error>

#include "base/file.h"
#include "base/ip.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/atomic_file.h"

namespace fernway::vod {

namespace {

std::string addressText(const platform::IPv4Address& address) { return base::formatIPv4(address); }

std::optional<platform::IPv4Address> parseIPv4(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    auto parsed = base::parseIP(value.get<std::string>());
    if (!parsed || !base::isIPv4Mapped(*parsed)) return std::nullopt;
    platform::IPv4Address out{};
    std::copy(parsed->end() - 4, parsed->end(), out.begin());
    return out;
}

nlohmann::json toJson(const platform::IPv4Route& route) {
    nlohmann::json entry = {{"destination", addressText(route.destination)},
                            {"prefix", route.prefixLength},
                            {"interface", route.interfaceName}};
    if (route.gateway) entry["gateway"] = addressText(*route.gateway);
    return entry;
}

nlohmann::json toJson(const platform::IPv6Block& block) {
    return {{"unreachable", base::formatIP(block.destination)}, {"prefix", block.prefixLength}};
}

std::optional<platform::IPv6Block> parseBlock(const nlohmann::json& entry) {
    const auto destination = entry["unreachable"];
    const auto prefix = entry.value("prefix", nlohmann::json());
    if (!destination.is_string() || !prefix.is_number_integer() || prefix.get<int>() < 0 || prefix.get<int>() > 128)
        return std::nullopt;
    auto parsed = base::parseIP(destination.get<std::string>());
    if (!parsed || base::isIPv4Mapped(*parsed)) return std::nullopt;
    return platform::IPv6Block{*parsed, prefix.get<int>()};
}

base::Result<std::vector<RouteChange>> parseState(const std::string& text) {
    const auto state = nlohmann::json::parse(text, nullptr, false);
    if (state.is_discarded() || !state.is_object() || !state.contains("routes") || !state["routes"].is_array())
        return base::Error("not a route list");
    std::vector<RouteChange> out;
    for (const auto& entry : state["routes"]) {
        if (!entry.is_object()) return base::Error("not a route list");
        if (entry.contains("unreachable")) {
            auto block = parseBlock(entry);
            if (!block) return base::Error("malformed route entry");
            out.push_back(*block);
            continue;
        }
        const auto destination = parseIPv4(entry.value("destination", nlohmann::json()));
        const auto prefix = entry.value("prefix", nlohmann::json());
        const auto interfaceName = entry.value("interface", nlohmann::json());
        if (!destination || !prefix.is_number_integer() || prefix.get<int>() < 0 || prefix.get<int>() > 32 ||
            !interfaceName.is_string())
            return base::Error("malformed route entry");
        platform::IPv4Route route{*destination, prefix.get<int>(), std::nullopt, interfaceName.get<std::string>()};
        if (entry.contains("gateway")) {
            route.gateway = parseIPv4(entry["gateway"]);
            if (!route.gateway) return base::Error("malformed route entry");
        }
        out.push_back(std::move(route));
    }
    return out;
}

}  // namespace

base::Status RouteJournal::UndoLeftover() {
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) return {};
    auto text = base::readFile(path.string());
    if (!text) return base::wrapf(text.error(), "failed to read route state");
    auto leftover = parseState(*text);
    if (!leftover) return base::wrapf(leftover.error(), "failed to read route state {}", path.string());
    base::logf("[vOD] Removing {} route(s) left by an earlier run", leftover->size());
    routes = std::move(*leftover);
    return UndoAll();
}

base::Status RouteJournal::Add(const RouteChange& route) {
    routes.push_back(route);
    if (auto saved = save(); !saved) {
        routes.pop_back();
        const auto described = std::visit([](const auto& r) { return platform::describeRoute(r); }, route);
        return base::wrapf(saved.error(), "failed to record route {}", described);
    }
    if (auto added = std::visit([this](const auto& r) { return table.Add(r); }, route); !added) {
        routes.pop_back();
        (void)save();
        return added;
    }
    return {};
}

base::Status RouteJournal::UndoAll() {
    base::Status first;
    std::vector<RouteChange> kept;
    for (auto route = routes.rbegin(); route != routes.rend(); ++route) {
        if (auto removed = std::visit([this](const auto& r) { return table.Remove(r); }, *route); !removed) {
            base::logf("[vOD] Warning: {}", removed.error());
            if (first) first = removed;
            kept.insert(kept.begin(), *route);
        }
    }
    routes = std::move(kept);
    if (auto saved = save(); !saved && first) first = saved;
    return first;
}

base::Status RouteJournal::save() const {
    if (routes.empty()) {
        std::error_code error;
        std::filesystem::remove(path, error);
        if (error) return base::Error("failed to remove " + path.string() + ": " + error.message(), error);
        return {};
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& route : routes) list.push_back(std::visit([](const auto& r) { return toJson(r); }, route));
    return platform::writeFileAtomically(path, nlohmann::json{{"routes", list}}.dump(2) + "\n", 0600);
}

}  // namespace fernway::vod
