// The clock that times one call into module code for the time rules: the
// calling thread's CPU time where the leg's clock for it moves in fine steps
// (Linux: CLOCK_THREAD_CPUTIME_ID, nanoseconds), so that machine load and
// other processes do not count; else the monotonic wall clock. On win32 the
// thread's CPU time is GetThreadTimes, which moves in scheduler ticks (under
// Wine 8 in steps of 10 ms, each read a round trip to the wineserver of
// some 50 microseconds; on Windows 15.6 ms): useless for a call of
// microseconds, so there the wall clock serves (QueryPerformanceCounter,
// under a microsecond), and a median of many calls keeps the calls that
// were preempted out of the verdict.
#ifndef TOOLS_VALIDATE_CHECK_CALL_CLOCK_H
#define TOOLS_VALIDATE_CHECK_CALL_CLOCK_H

#include <string>

namespace validator {

class CallClock {
public:
    // The thread CPU clock when its step is at most kFinestStep seconds
    // (looked at once, at most kProbeSeconds long), else the wall clock.
    static constexpr double kFinestStep = 1e-5;
    static constexpr double kProbeSeconds = 0.025;
    static CallClock Choose();

    // Seconds on the chosen clock (from an arbitrary origin).
    double Now() const;
    bool thread_cpu() const { return thread_cpu_; }
    // The thread CPU clock's step as seen (seconds; 0 when none was seen
    // within the probe's time).
    double cpu_step() const { return cpu_step_; }
    // "the thread's CPU time (CLOCK_THREAD_CPUTIME_ID)", "the wall clock
    // (GetThreadTimes moves in steps of 10 ms)" and the like.
    std::string name() const;

private:
    bool thread_cpu_ = false;
    double cpu_step_ = 0.0;
};

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_CALL_CLOCK_H
