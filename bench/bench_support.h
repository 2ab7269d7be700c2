// What every benchmark of sem_bench shares: the allocation counter around a
// timed loop, and the framework's failed checks, which turn a run into an
// error instead of a figure.
#ifndef BENCH_BENCH_SUPPORT_H
#define BENCH_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "support/probe/probe.h"

namespace bench {

// The built module files (the polar module; the example gain module,
// examples/gain); SE_MODULE_FILE and SE_GAIN_MODULE_FILE in the environment
// override the paths the build gave.
inline std::string ModuleFile() {
    const char* env = std::getenv("SE_MODULE_FILE");
    return env && *env ? env : SE_MODULE_FILE;
}
inline std::string GainModuleFile() {
    const char* env = std::getenv("SE_GAIN_MODULE_FILE");
    return env && *env ? env : SE_GAIN_MODULE_FILE;
}

// Failed framework checks so far, and the expression of the last one.
long ChecksFailed();
const char* LastCheck();

// Taken right before a timed loop; Finish, right after it, reports
// "allocs_per_iter" (allocations divided by iterations) and fails the run if
// a framework check failed meanwhile. TimedLoop places it.
class LoopProbe {
public:
    explicit LoopProbe(benchmark::State& state)
        : m_state(state), m_checks(ChecksFailed()) {
        seprobe::Start();
    }

    void Finish() {
        const long allocations = seprobe::Stop().allocations;
        m_state.counters["allocs_per_iter"] =
            benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
        if (ChecksFailed() != m_checks) m_state.SkipWithError(LastCheck());
    }

private:
    benchmark::State& m_state;
    long m_checks;
};

// The timed loop of a real-time benchmark: `body` once per iteration, with the
// allocation count taken once the run has started and read as soon as it
// ends, so that what the benchmark library does to start a run (on win32 its
// first mutex lock allocates) is not counted as the module's.
template <class Body>
inline void TimedLoop(benchmark::State& state, Body&& body) {
    benchmark::State::StateIterator it = state.begin();  // starts the run
    const benchmark::State::StateIterator end = state.end();
    LoopProbe probe(state);
    for (; it != end; ++it) body();
    probe.Finish();
}

}  // namespace bench

#endif  // BENCH_BENCH_SUPPORT_H
