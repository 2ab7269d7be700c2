// Test helper: counts heap allocations and mutex locks made between Start and
// Stop (by any thread; the tests that use it run one). Linked only into test programs: it replaces
// operator new and counts malloc and pthread_mutex_lock (through the
// sanitizer's allocation hooks, glibc's replaceable malloc, or the linker's
// --wrap, depending on the leg).
#ifndef TESTS_RT_PROBE_H
#define TESTS_RT_PROBE_H

namespace rtprobe {

struct Counts {
    long allocations = 0;
    long locks = 0;
};

void Start();
Counts Stop();

// How malloc is seen in this build: "sanitizer hooks", "glibc" (replaced
// malloc) or "linker wrap".
const char* MallocCounting();

// While set, operator new fails: the throwing forms throw std::bad_alloc and
// the nothrow forms answer null.
void FailAllocations(bool fail);

// Counts what `f` does.
template <class F>
Counts Measure(F&& f) {
    Start();
    f();
    return Stop();
}

}  // namespace rtprobe

#endif  // TESTS_RT_PROBE_H
