// What the dialer remembers about servers, kept in memory for tests: the application's file is
// tested with the application.
#pragma once

#include <map>
#include <set>
#include <string>

#include "reality/pin.h"

namespace fernway::test {

class MemoryPins final : public reality::PinStore {
public:
    base::Result<std::optional<reality::Pin>> pinned(const std::string& address) override {
        auto found = pins.find(address);
        return found == pins.end() ? std::optional<reality::Pin>() : std::optional(found->second);
    }
    base::Status remember(const std::string& address, const reality::Pin& key) override {
        pins[address] = key;
        return {};
    }
    void presented(const std::string& address, const reality::Pin& key) override { seen[address] = key; }
    base::Result<bool> provedKey(const std::string& address) override { return proved.contains(address); }
    base::Status rememberProvedKey(const std::string& address) override {
        pins.erase(address);
        proved.insert(address);
        return {};
    }

    std::map<std::string, reality::Pin> pins, seen;
    std::set<std::string> proved;
};

}  // namespace fernway::test
