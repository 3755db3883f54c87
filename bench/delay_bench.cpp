// Delay must keep its timing without keeping a core busy: compare the
// benchmark's CPU column with its wall time (UseRealTime).
#include <benchmark/benchmark.h>

#include "support/time_helpers.h"

namespace {

void BM_Delay(benchmark::State& state)
{
    for (auto _ : state) qm::support::Delay(state.range(0));
}
BENCHMARK(BM_Delay)->Arg(20)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DelayWithCallback(benchmark::State& state)
{
    std::int64_t rounds = 0;
    for (auto _ : state) qm::support::Delay(state.range(0), [&](std::int64_t) { ++rounds; });
    state.counters["rounds"] = benchmark::Counter(static_cast<double>(rounds), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DelayWithCallback)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
