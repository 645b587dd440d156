/*
 * Raises the process's soft limit on open files to its hard limit, which takes no privilege, and
 * returns both. When the soft limit is already there, nothing is set.
 */
#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace fernway::platform {

base::Result<OpenFileLimit> raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return base::errorf("getrlimit: {}", std::strerror(errno));
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return base::errorf("setrlimit: {}", std::strerror(errno));
        limit = raised;
    }
    return OpenFileLimit{limit.rlim_cur, limit.rlim_max};
}

}  // namespace fernway::platform
