// The processor time the calling thread has used: what the timing rule
// judges a call by, so that a busy machine, which delays a call without
// giving it more processor time, cannot make a sound module slow.
#ifndef TOOLS_VALIDATE_CHECK_THREAD_TIME_H
#define TOOLS_VALIDATE_CHECK_THREAD_TIME_H

namespace validator {

// Milliseconds of processor time (user and system) of this thread so far:
// CLOCK_THREAD_CPUTIME_ID on Linux, GetThreadTimes on win32.
double ThreadCpuMs();

// Whether the count is fine enough to judge one call by. Not on win32:
// GetThreadTimes counts in the scheduler's ticks (10 ms under Wine, 15.6 ms
// on Windows), as coarse as the timing rule's limit itself, so a call of
// 30 ms may read 10 ms; there the rule judges the time that passed alone.
#if defined(_WIN32)
inline constexpr bool kThreadCpuTimeJudges = false;
#else
inline constexpr bool kThreadCpuTimeJudges = true;
#endif

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_THREAD_TIME_H
