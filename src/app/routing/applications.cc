/*
 * Turns the platform's lists of installed and running programs, and its Cisco VPN detection, into
 * the shapes the page reads. Both program lists pass through one conversion to ApplicationInfo,
 * and the toJson overloads then make objects and arrays of them. Nothing is kept between calls, so
 * each call asks the platform again.
 */
#include "app/routing/applications.h"

#include "base/log.h"
#include "platform/applications.h"
#include "platform/cisco_detection.h"

namespace fernway::app {
namespace {

// Order and repeats are kept as the platform gave them. The third field, BundleID, stays empty
// here, so toJson leaves "bundle_id" out.
std::vector<ApplicationInfo> infos(const std::vector<platform::Program>& programs) {
    std::vector<ApplicationInfo> list;
    list.reserve(programs.size());
    for (const auto& program : programs) list.push_back({program.name, program.path, ""});
    return list;
}

}  // namespace

nlohmann::json toJson(const ApplicationInfo& info) {
    nlohmann::json object = {{"name", info.Name}, {"path", info.Path}};
    if (!info.BundleID.empty()) object["bundle_id"] = info.BundleID;
    return object;
}

nlohmann::json toJson(const std::vector<ApplicationInfo>& infos) {
    // Starting from an explicit array makes an empty list come out as "[]"; a default json value
    // would be "null".
    nlohmann::json list = nlohmann::json::array();
    for (const auto& info : infos) list.push_back(toJson(info));
    return list;
}

std::vector<ApplicationInfo> GetApplications() {
    auto found = infos(platform::installedApplications());
    base::logf("[App] Found {} applications", found.size());
    return found;
}

base::Result<std::vector<ApplicationInfo>> GetRunningApplications() {
    auto running = platform::runningApplications();
    if (!running) return base::wrapf(running.error(), "failed to get running applications");
    return infos(*running);
}

nlohmann::json DetectCiscoVPN() {
    const auto found = platform::detectCiscoVPN();
    return {{"detected", found.detected},
            {"interfaces", found.interfaces},
            {"routes", found.routes},
            {"description", found.description}};
}

}  // namespace fernway::app
