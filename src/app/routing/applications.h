// What the split-tunnelling page offers to pick from: installed applications (the desktop entries
// of the XDG data directories), running ones (/proc), and whether Cisco AnyConnect runs beside us.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// One desktop entry file: its name and the program of its Exec line, or nothing when it is not a
// shown application (another Type, NoDisplay or Hidden, no Name or no Exec).
std::optional<ApplicationInfo> parseDesktopEntry(std::string_view text);

// "applications" under $XDG_DATA_HOME (else ~/.local/share), then under each of $XDG_DATA_DIRS
// (else /usr/local/share and /usr/share).
std::vector<std::filesystem::path> applicationDirs();

// Every shown application of the directories, in walk order (names sorted within a folder).
std::vector<ApplicationInfo> GetApplications();

// One entry per process whose executable can be named: names repeat.
base::Result<std::vector<ApplicationInfo>> GetRunningApplications();

struct CiscoDetection {
    bool detected = false;
    std::vector<std::string> interfaces;
    std::vector<std::string> routes;
    std::string description;
};

// From the names of the running processes, of the network interfaces and the text of `ip route`.
CiscoDetection detectCisco(const std::vector<std::string>& processNames, const std::vector<std::string>& interfaceNames,
                           std::string_view routeTable);
// The same from this machine.
CiscoDetection detectCiscoVPN();
// As the page reads it: "detected", "interfaces", "routes", "description".
nlohmann::json DetectCiscoVPN();

}  // namespace fernway::app
