// The processor time the calling thread has used: what the timing rule
// judges a call by, so that a busy machine, which delays a call without
// giving it more processor time, cannot make a sound module slow.
#ifndef TOOLS_VALIDATE_CHECK_THREAD_TIME_H
#define TOOLS_VALIDATE_CHECK_THREAD_TIME_H

namespace validator {

// Milliseconds of processor time (user and system) of this thread so far:
// CLOCK_THREAD_CPUTIME_ID on Linux, GetThreadTimes on win32 (whose count
// may move in steps of the scheduler's tick).
double ThreadCpuMs();

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_THREAD_TIME_H
