#include <benchmark/benchmark.h>

#include "ManualClock.h"
#include "profiler/Profiler.h"

namespace
{
const char* const NAMES[] = {"A::a", "B::b", "C::c", "D::d", "E::e", "F::f", "G::g", "H::h"};

// One scope among eight siblings, entered and left: what every measured
// function pays on each call.
void BM_ScopeEntryAndExit(benchmark::State& state)
{
    ManualClock clock;
    profiler::Profiler profiler(clock, []() { return 0.0f; });
    for (const char* name : NAMES)
    {
        profiler.begin(name);
        profiler.end();
    }
    size_t i = 0;
    for (auto _ : state)
    {
        profiler.begin(NAMES[i++ & 7]);
        profiler.end();
    }
}
BENCHMARK(BM_ScopeEntryAndExit);

// A scope entered again while open only deepens its node.
void BM_RecursiveScope(benchmark::State& state)
{
    ManualClock clock;
    profiler::Profiler profiler(clock, []() { return 0.0f; });
    profiler.begin(NAMES[0]);
    for (auto _ : state)
    {
        profiler.begin(NAMES[0]);
        profiler.end();
    }
    profiler.end();
}
BENCHMARK(BM_RecursiveScope);
} // namespace
