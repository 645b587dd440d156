// What the split-tunnelling page offers to pick from: installed applications, running ones, and
// whether Cisco AnyConnect runs beside us, as the page reads them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fernway::app {

struct ApplicationInfo {
    std::string Name;
    std::string Path;
    std::string BundleID;  // never set on Linux; left out of the JSON when empty
};
nlohmann::json toJson(const ApplicationInfo& info);
nlohmann::json toJson(const std::vector<ApplicationInfo>& infos);

// Every shown application of the desktop, in walk order.
std::vector<ApplicationInfo> GetApplications();

// One entry per process whose executable can be named: names repeat.
base::Result<std::vector<ApplicationInfo>> GetRunningApplications();

// "detected", "interfaces", "routes", "description".
nlohmann::json DetectCiscoVPN();

}  // namespace fernway::app
