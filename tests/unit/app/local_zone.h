// Sets the process's local time zone (TZ) for the life of a test and puts the old one back.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace fernway::test {

class LocalZone {
public:
    // A POSIX zone text needs no zone database: "UTC0", "MSK-3" (3 hours east), "NST3:30".
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (previous)
            ::setenv("TZ", previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::optional<std::string> previous;
};

}  // namespace fernway::test
