// Counts heap allocations, heap releases, lock calls and blocking calls
// (sleeps, file and console writes), with one of two
// scopes: everything the program does (any thread) between Start and Stop,
// or only what module code does on a thread the host called into it on,
// that is while that thread has more calls into a module than callbacks
// out of it under way (ModuleCodeEntered and HostCodeEntered tell the
// probe; re-entrant calls nest). What other threads do meanwhile (a worker
// thread of the module's own, the thread runtime as it ends one) is not
// counted in that scope.
//
// Back ends:
// - Linux (probe_linux.c): the program itself defines malloc and its kin
//   and the pthread lock calls, the sleeps (nanosleep, clock_nanosleep,
//   usleep, sleep) and the writes of stdio and write/fsync, and
//   (probe_linux_waits.c) the reads, the waits for descriptors, conditions,
//   semaphores, threads and children, the files opened, and syscall() with
//   the number of such a call; under
//   AddressSanitizer the allocator's hooks
//   count allocations instead. A program exports them (exports.list) for a
//   loaded module to bind to.
// - win32: code linked into the program reaches the counting wrappers
//   through the linker (--wrap, probe_program.cpp); a loaded module, which
//   carries its own C runtime, through its import table, which Attach
//   patches (probe_win32.cpp: msvcrt's allocator, kernel32's heap,
//   critical-section and wait calls, Sleep, SleepEx, WriteFile,
//   WriteConsole, FlushFileBuffers and msvcrt's writes, and the reads,
//   file opens and other waits (ReadFile, CreateFile,
//   WaitForMultipleObjectsEx, the condition variables, msvcrt's reads and
//   opens); what a module does
//   without an import
//   stays unseen).
// A program whose own code is probed links seprobe_program: its operator new
// goes through malloc, so each allocation is counted once, and fails on
// request.
#ifndef SUPPORT_PROBE_PROBE_H
#define SUPPORT_PROBE_PROBE_H

#include <cstddef>
#include <string>

namespace seprobe {

struct Counts {
    long allocations = 0;
    long releases = 0;
    long locks = 0;
    long blocking = 0;  // sleeps, waits, reads and writes of files, pipes and the console (BlockingCallsSeen)
};

enum class Scope {
    Program,     // everything between Start and Stop
    ModuleCode,  // only what a thread does while the host's call into module code runs on it
    // ... and everything threads the host never called into module code on
    // do (the module's own workers): what a module keeps allocated, on any
    // of its threads. The thread that starts the probe is the host's.
    ModuleThreads,
};

// Counts from Start to Stop; Now reads them while counting goes on.
void Start(Scope scope = Scope::Program);
Counts Now();
Counts Stop();

// Counts what `f` does (the whole program).
template <class F>
Counts Measure(F&& f) {
    Start();
    f();
    return Stop();
}

// The border between host and module code: a call into a module begins
// (true) or ends (false); a callback out of module code begins or ends.
void ModuleCodeEntered(bool entering);
void HostCodeEntered(bool entering);
// True while module code runs on some thread (more calls into it than
// callbacks out of it under way).
bool InModuleCode();

// Makes a loaded module visible to the probe (win32: patches its imports;
// elsewhere nothing to do). `inside` is any address inside the module.
void Attach(const void* inside);

// Empty when the probe sees allocations, releases and locks of module code
// in this program; otherwise what it cannot see.
std::string SelfTest();

// What the probe counts as a blocking call in this build, for messages:
// "sleeps, waits, ..." (the calls each back end watches).
const char* BlockingCallsSeen();

// How malloc is seen in this build: "sanitizer hooks", "glibc" (replaced
// malloc) or "linker wrap".
const char* MallocCounting();

// While `byte` is 0 to 255, every block that module code takes with malloc
// (and operator new, which takes it from malloc) is filled with it, so that
// what it reads before writing differs from one fill to another; -1 ends it.
// Under AddressSanitizer blocks of more than 64 KiB stay as the sanitizer
// fills them (its hook cannot tell malloc from calloc there).
void FillAllocations(int byte);

// While set, operator new fails (with seprobe_program linked): the throwing
// forms throw std::bad_alloc and the nothrow forms answer null.
void FailAllocations(bool fail);
bool AllocationsFail();

}  // namespace seprobe

// What the back ends call for each allocation, release and lock call.
extern "C" {
void seprobe_allocation(void);
void seprobe_release(void);
void seprobe_lock(void);
void seprobe_blocking(void);
// The thread runtime's own work begins (1) or ends (0) on this thread
// (starting a thread): nothing it allocates, releases or locks is counted.
void seprobe_thread_runtime(int entering);
// Fills a block just taken by module code when FillAllocations asks for it.
void seprobe_fill(void* block, size_t bytes);
}

#endif  // SUPPORT_PROBE_PROBE_H
