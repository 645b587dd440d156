// The cost per upward chunk of traffic obfuscation: one prediction of the threat model, and the
// whole per-chunk step (features, prediction, padding draw) as the relay pays it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "client/obfuscation/traffic_obfuscation.h"
#include "ml/advanced_ml_models.h"

namespace {

void BM_PredictAdvanced(benchmark::State& state) {
    std::mt19937_64 engine(42);
    fernway::ml::AdvancedMLModels models(engine);
    std::vector<double> features(20);
    for (std::size_t i = 0; i < features.size(); ++i) features[i] = static_cast<double>(i + 1) / 20.0;
    for (auto _ : state) benchmark::DoNotOptimize(models.PredictAdvanced(features));
}
BENCHMARK(BM_PredictAdvanced);

void BM_PaddingFor(benchmark::State& state) {
    fernway::client::TrafficObfuscation obfuscation;
    obfuscation.Enable();
    for (auto _ : state) benchmark::DoNotOptimize(obfuscation.PaddingFor(1400));
}
BENCHMARK(BM_PaddingFor);

}  // namespace

BENCHMARK_MAIN();
