/*
 * Picks a clock for timing short calls by spinning until the thread's CPU time first moves, then
 * reads whichever clock won. Choose stores the verdict and the step it saw, and both Now and name
 * go by them, so a CallClock not made by Choose reads the wall clock. Only differences between two
 * Now readings of one clock, taken on one thread, mean anything.
 */
#include "tools/validate/check/call_clock.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "tools/validate/check/thread_time.h"

namespace validator {

namespace {

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The thread's CPU time in seconds (check/thread_time.h).
double ThreadCpuSeconds() { return ThreadCpuMs() / 1000.0; }

}  // namespace

CallClock CallClock::Choose() {
    CallClock clock;
    // The first step the clock makes while this thread spins.
    const double wall0 = WallSeconds();
    const double cpu0 = ThreadCpuSeconds();
    // The wall clock bounds the spin, so a CPU clock that stands still ends it after 25 ms with a
    // step of 0.
    double cpu = cpu0;
    while (cpu == cpu0 && WallSeconds() - wall0 < kProbeSeconds) cpu = ThreadCpuSeconds();
    clock.cpu_step_ = cpu - cpu0;
    clock.thread_cpu_ = clock.cpu_step_ > 0.0 && clock.cpu_step_ <= kFinestStep;
    return clock;
}

double CallClock::Now() const { return thread_cpu_ ? ThreadCpuSeconds() : WallSeconds(); }

std::string CallClock::name() const {
#if defined(_WIN32)
    const std::string cpu = "GetThreadTimes";
#else
    const std::string cpu = "CLOCK_THREAD_CPUTIME_ID";
#endif
    if (thread_cpu_) return "the thread's CPU time (" + cpu + ")";
    if (cpu_step_ <= 0.0)
        return "the wall clock (" + cpu + " did not move in " + std::to_string(static_cast<int>(kProbeSeconds * 1000)) +
               " ms)";
    char step[32];
    std::snprintf(step, sizeof step, "%.3g ms", cpu_step_ * 1000.0);
    // A step of 0.01 s is above kFinestStep and prints as "10 ms".
    return "the wall clock (" + cpu + " moves in steps of " + step + ")";
}

}  // namespace validator
