// Resolve with 10 000 rules: answers from the decision cache, and decisions worked out from the
// rules (every name new, so each one misses). The peer, measured in the same run on the same
// names, is a plain scan of the rule list in order, the matcher a simple client would use; the
// "vs_scan" counter is how many times faster the engine is.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/ip.h"
#include "base/log.h"
#include "client/routing/routing_engine.h"

namespace {

using fernway::client::RoutingEngine;
using fernway::client::RoutingRule;
using Clock = std::chrono::steady_clock;

constexpr int kRules = 10000;

// Mostly domains, as rule lists imported from public lists are, with some keywords and ranges.
std::vector<RoutingRule> makeRules() {
    std::vector<RoutingRule> rules;
    for (int i = 0; i < kRules; ++i) {
        if (i % 50 == 0)
            rules.push_back({fmt::format("k{}", i), "keyword", fmt::format("kw{}x", i), "block", 70, ""});
        else if (i % 20 == 0)
            rules.push_back({fmt::format("i{}", i), "ip", fmt::format("10.{}.{}.0/24", i / 256 % 256, i % 256), "direct", 80, ""});
        else
            rules.push_back({fmt::format("d{}", i), "domain", fmt::format("{}site{}.example", i % 2 ? "." : "", i),
                             i % 3 ? "proxy" : "direct", 60, ""});
    }
    return rules;
}

// The peer: the first rule in list order that matches, suffixes tested label-aligned.
std::string_view scanResolve(const std::vector<RoutingRule>& rules, std::string_view domain) {
    for (const RoutingRule& rule : rules) {
        if (rule.Type == "domain") {
            std::string_view match = rule.Match;
            if (match.starts_with('.')) match.remove_prefix(1);
            if (domain == match || (domain.size() > match.size() && domain.ends_with(match) &&
                                    domain[domain.size() - match.size() - 1] == '.'))
                return rule.Action;
        } else if (rule.Type == "keyword" && domain.find(rule.Match) != std::string_view::npos) {
            return rule.Action;
        }
    }
    return "proxy";
}

// Names spread over the rules: some match a domain rule, some a keyword, some nothing.
std::vector<std::string> makeNames(int count, int salt) {
    std::vector<std::string> names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int rule = (i * 7919 + salt) % kRules;
        if (i % 4 == 0)
            names.push_back(fmt::format("h{}-{}.site{}.example", i, salt, rule));
        else if (i % 4 == 1)
            names.push_back(fmt::format("www.kw{}x-{}-{}.org", rule - rule % 50, i, salt));
        else
            names.push_back(fmt::format("n{}-{}.unlisted.example", i, salt));
    }
    return names;
}

// Mean nanoseconds per name; each call's own time goes to `samples` when given.
template <typename Resolve>
double timeEach(const std::vector<std::string>& names, Resolve&& resolve, std::vector<double>* samples) {
    const auto start = Clock::now();
    for (const auto& name : names) {
        const auto t0 = samples ? Clock::now() : Clock::time_point{};
        benchmark::DoNotOptimize(resolve(name));
        if (samples) samples->push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(names.size());
}

void reportPercentiles(benchmark::State& state, std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ns"] = samples[samples.size() / 2];
    state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
}

struct Fixture {
    Fixture() {
        fernway::base::setLogSink([](std::string_view) {});
        engine.LoadRules(rules);
    }
    std::vector<RoutingRule> rules = makeRules();
    RoutingEngine engine;
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// The engine's figures beside a plain in-order scan of the same rules over the same names.
void reportAgainstScan(benchmark::State& state, std::vector<double>& samples, double engineNsTotal,
                       const std::vector<RoutingRule>& rules, const std::vector<std::string>& names) {
    const double engineNs = engineNsTotal / static_cast<double>(state.iterations());
    const double scanNs = timeEach(names, [&](const std::string& n) { return scanResolve(rules, n); }, nullptr);
    reportPercentiles(state, samples);
    state.counters["engine_ns"] = engineNs;
    state.counters["scan_ns"] = scanNs;
    state.counters["vs_scan"] = scanNs / engineNs;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}

void BM_ResolveCacheHit(benchmark::State& state) {
    Fixture& f = fixture();
    const auto names = makeNames(1000, 1);
    for (const auto& name : names) f.engine.Resolve(name, std::nullopt);
    std::vector<double> samples;
    double engineNs = 0;
    for (auto _ : state) engineNs += timeEach(names, [&](const std::string& n) { return f.engine.Resolve(n, std::nullopt); }, &samples);
    reportAgainstScan(state, samples, engineNs, f.rules, names);
}

void BM_ResolveCacheMiss(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<double> samples;
    double engineNs = 0;
    int salt = 0;
    std::vector<std::string> names;
    for (auto _ : state) {
        state.PauseTiming();
        names = makeNames(1000, ++salt);  // never seen before: every lookup misses
        state.ResumeTiming();
        engineNs += timeEach(names, [&](const std::string& n) { return f.engine.Resolve(n, std::nullopt); }, &samples);
    }
    reportAgainstScan(state, samples, engineNs, f.rules, names);
}

void BM_ResolveIpMiss(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<double> samples;
    std::uint32_t next = 0x0b000000;  // 11.0.0.0 onwards: outside every range, so every range is tried
    for (auto _ : state) {
        fernway::base::IPBytes address{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        ++next;
        for (int i = 0; i < 4; ++i) address[12 + i] = static_cast<std::uint8_t>(next >> (24 - 8 * i));
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(f.engine.Resolve("", address));
        samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    }
    reportPercentiles(state, samples);
}

// A rebuild, which every AddRule and RemoveRule pays: no peer, the figure is for sizing how many
// single-rule changes a connect can afford.
void BM_LoadRules(benchmark::State& state) {
    Fixture& f = fixture();
    RoutingEngine engine;
    for (auto _ : state) engine.LoadRules(f.rules);
}

}  // namespace

BENCHMARK(BM_LoadRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveCacheHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveCacheMiss)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveIpMiss);
BENCHMARK_MAIN();
