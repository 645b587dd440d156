/*
 * Answers a handful of canned operations and records how it was called. Call first counts itself
 * as running and raises the peak, then notes the thread, the name and any reported argument under
 * the mutex, and only then works out its answer. A call that is still sleeping is therefore
 * already visible to the accessors, which return copies.
 */
#include "fake_call_target.h"

#include <algorithm>

namespace fernway::test {

using nlohmann::json;

base::Result<json> FakeCallTarget::Call(std::string_view operation, const json& args) {
    const int now = ++running;
    int peak = peakRunning;
    // A failed exchange reloads peak, so the loop ends once this call's count is stored or another
    // thread has stored one at least as high.
    while (now > peak && !peakRunning.compare_exchange_weak(peak, now)) {
    }
    {
        // Released before the operation runs: held through Slow's sleep, it would make overlapping
        // calls finish one after another.
        std::lock_guard lock(mutex);
        seenThreads.insert(std::this_thread::get_id());
        auto entry = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == operation; });
        if (entry == counts.end())
            counts.emplace_back(std::string(operation), 1);
        else
            ++entry->second;
        if (operation == "Report") reported.push_back(args.empty() ? json() : args[0]);
    }
    base::Result<json> outcome = base::errorf("unknown operation: {}", operation);
    if (operation == "Ping") {
        json answer = json::array({"pong"});
        for (const auto& arg : args) answer.push_back(arg);
        outcome = answer;
    } else if (operation == "Echo") {
        outcome = args.empty() ? json() : args[0];
    } else if (operation == "Fail") {
        outcome = base::wrapf(base::errorf("it failed"), "boom");
    } else if (operation == "Slow") {
        std::this_thread::sleep_for(slowFor);
        outcome = json("done");
    } else if (operation == "Report" || operation == "Tick") {
        outcome = json(true);
    }
    --running;
    return outcome;
}

std::vector<std::string> FakeCallTarget::OperationNames() const { return {"Echo", "Fail", "Ping", "Report", "Slow", "Tick"}; }

int FakeCallTarget::calls(std::string_view operation) const {
    std::lock_guard lock(mutex);
    for (const auto& [name, count] : counts)
        if (name == operation) return count;
    return 0;
}

std::vector<json> FakeCallTarget::reports() const {
    std::lock_guard lock(mutex);
    return reported;
}

std::set<std::thread::id> FakeCallTarget::threads() const {
    std::lock_guard lock(mutex);
    return seenThreads;
}

}  // namespace fernway::test
