/*
 * Gathers process names, interface names and the route table from the system, then hands them to
 * detectCisco, which works on its arguments alone and so can be run on made-up input. The agent's
 * process or an interface is enough for `detected`. Each source that fails simply contributes
 * nothing.
 */
#include "platform/linux/cisco_detection.h"

#include <algorithm>
#include <filesystem>

#include "base/log.h"
#include "base/text.h"
#include "platform/command.h"
#include "platform/linux/processes.h"

namespace fernway::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

CiscoDetection detectCisco(const std::vector<std::string>& processNames, const std::vector<std::string>& interfaceNames,
                           std::string_view routeTable) {
    CiscoDetection result;
    if (std::find(processNames.begin(), processNames.end(), "vpnagentd") != processNames.end()) {
        result.detected = true;
        result.description = "Cisco AnyConnect VPN Agent detected";
        base::logf("[Cisco] Cisco VPN Agent detected on Linux");
    }
    // Interfaces match by prefix, so "cscotun0" counts, while the process name above must match
    // whole.
    for (const std::string& name : interfaceNames)
        if (name.starts_with("cscotun")) result.interfaces.push_back(name);
    if (!result.interfaces.empty()) {
        result.detected = true;
        base::logf("[Cisco] Found Cisco interfaces: [{}]", fmt::join(result.interfaces, " "));
    }
    while (!routeTable.empty()) {
        const auto end = routeTable.find('\n');
        // On a last line without a newline `end` is npos, so substr takes the rest and the next
        // step empties the view, ending the loop.
        const std::string_view line = base::trimSpace(routeTable.substr(0, end));
        routeTable = end == std::string_view::npos ? std::string_view() : routeTable.substr(end + 1);
        if (contains(line, "cscotun") || ((contains(line, "10.") || contains(line, "172.")) && contains(line, "/24")))
            result.routes.emplace_back(line);
    }
    // Routes are reported and logged but leave `detected` as it was.
    if (!result.routes.empty()) base::logf("[Cisco] Found potential Cisco VPN routes: {}", result.routes.size());
    return result;
}

CiscoDetection detectCiscoVPN() {
    std::error_code ignored;
    std::vector<std::string> names;
    for (const Process& process : listProcesses(ignored)) names.push_back(process.name);
    std::vector<std::string> interfaces;
    // The iterator's constructor resets `ignored`, so a failed process listing does not stop this
    // walk.
    for (fs::directory_iterator it("/sys/class/net", ignored), end; !ignored && it != end; it.increment(ignored))
        interfaces.push_back(it->path().filename().string());
    auto routes = runCommand({"ip", "route"}, 5s);
    return detectCisco(names, interfaces, routes && routes->exitCode == 0 ? routes->out : "");
}

}  // namespace fernway::platform
