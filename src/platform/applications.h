// The programs of this machine as the split-tunnelling page lists them: those the desktop offers
// to start, and those running now.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace fernway::platform {

struct Program {
    std::string name;
    std::string path;
};

// Every application the desktop shows, in walk order (names sorted within a folder). Never fails:
// a folder that cannot be walked is logged ("[App] Warning: failed to walk %s: %v") and skipped.
std::vector<Program> installedApplications();

// One entry per running process whose executable can be named, named after its file: names repeat.
// Fails with the reason when the processes cannot be listed.
base::Result<std::vector<Program>> runningApplications();

}  // namespace fernway::platform
