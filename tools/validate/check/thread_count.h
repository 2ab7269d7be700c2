// How many threads this process runs now: what the unload rules compare
// before the module file is loaded and after its last half is closed.
#ifndef TOOLS_VALIDATE_CHECK_THREAD_COUNT_H
#define TOOLS_VALIDATE_CHECK_THREAD_COUNT_H

namespace validator {

// The threads of this process (/proc/self/task on Linux, a thread snapshot
// on win32); -1 when they cannot be counted.
int CountThreads();

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_THREAD_COUNT_H
