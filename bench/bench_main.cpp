// sem_bench: the cost of the host boundary of the polar module, each figure
// beside the limit it is measured against in the same run.
#include <atomic>
#include <cstdio>

#include "bench/bench_support.h"
#include "se_sdk2/se_check.h"
#include "tools/toolkit/command_line.h"
#include "tools/toolkit/module_guard.h"

namespace bench {

namespace {
std::atomic<long> g_checks{0};
std::atomic<const char*> g_last_check{"a framework check failed"};

void CountCheck(const char* expression, const char*, int) noexcept {
    g_last_check = expression;
    ++g_checks;
}
}  // namespace

long ChecksFailed() { return g_checks.load(); }
const char* LastCheck() { return g_last_check.load(); }

}  // namespace bench

int main(int argc, char** argv) {
    se::SetCheckHandler(&bench::CountCheck);
    // Every benchmark runs with the module guard armed, as sem-host arms it
    // before it loads a module (ModuleSession::PrepareProgram, with the
    // default time limit of one module call). Not ClaimStdout, the other half
    // of that step: the benchmark library reports on stdout.
    toolkit::InstallModuleGuard(toolkit::kDefaultTimeoutSeconds);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("malloc_counting", seprobe::MallocCounting());
    const size_t ran = benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // On stderr, away from a JSON report on stdout.
    std::fprintf(stderr, "sem_bench: %lu benchmarks ran, %ld framework checks failed\n", static_cast<unsigned long>(ran),
                 bench::ChecksFailed());
    return bench::ChecksFailed() == 0 ? 0 : 1;
}
