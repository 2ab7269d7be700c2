// What the files of the module guard share; its interface is module_guard.h.
//
//   module_guard.cpp           following what the tool does with the module (the calls
//                              at the host's border, loading, unloading, reading a text)
//   module_guard_text.cpp      the one line that names it when module code faults,
//                              throws, hangs, ends the tool or breaks the calling convention
//   module_guard_watchdog.cpp  the thread that ends a call that does not return in time
//   module_guard_posix.cpp     the signal handlers, the thread id, writing and ending (Linux)
//   module_guard_win32.cpp     the same on Windows: an unhandled-exception filter and SIGABRT
//
// The activity is written by the main thread only; the handlers and the
// watchdog read it, and what they read is plain data: they end the tool.
#ifndef TOOLS_TOOLKIT_MODULE_GUARD_INTERNAL_H
#define TOOLS_TOOLKIT_MODULE_GUARD_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "host/call_log.h"
#include "tools/toolkit/call_text.h"
#include "tools/toolkit/crash_frames.h"

namespace toolkit::guard {

using Line = TextLine;

enum ActivityKind : int { kNone = 0, kCall, kLoading, kUnloading, kReading };

// What the tool is doing with the module.
struct Activity {
    volatile int kind = kNone;
    int depth = 0;           // calls into module code begun and not returned (the host's border)
    // The calls named below, each in a slot of its own: a call moves from
    // `next` to `call` to `returned` by the store of an index at the border,
    // never by a copy, and a handler or the watchdog reads a slot that
    // nothing writes while it is named `call` or `returned`. The three
    // indices are always different.
    standin::Call slots[3];
    volatile int call_at = 0, next_at = 1, returned_at = 2;
    const standin::Call& call() const { return slots[call_at]; }
    standin::Call& next() { return slots[next_at]; }
    const standin::Call& returned() const { return slots[returned_at]; }
    bool call_known = false;  // call(): the outermost of them, when the log or an announcement named it
    bool named_next = false;  // next() names the call about to begin
    bool exception_left = false;  // an exception unwound out of it
    // The host callback running inside it, if any.
    bool in_callback = false;
    standin::Half callback_half = standin::Half::Unknown;
    int32_t callback_opcode = 0, callback_index = 0;
    const char* what = nullptr;
    uintptr_t address = 0;
    // returned(): the last call into the module that returned, for a fault
    // in the tool's code after it.
    bool returned_known = false;
};
extern Activity g_activity;

// The block noted by NoteBlock (block 0: none).
struct BlockNote {
    volatile uint64_t block = 0;
    uint64_t first = 0;
    uint64_t samples = 0;
};
extern BlockNote g_block;

// Counts the calls, loads and unloads begun; odd while one runs. The watchdog
// times how long it stays at one odd value (no clock is read per call). A
// machine word: plain loads and stores on 32-bit x86 too, where a 64-bit
// atomic goes through the stack and stalls; it wraps only after 2^31 calls,
// which no poll of the watchdog sees go by.
using ActivityCount = uintptr_t;
extern std::atomic<ActivityCount> g_activity_count;
inline void BeginTimed() {
    g_activity_count.store(g_activity_count.load(std::memory_order_relaxed) | 1u, std::memory_order_relaxed);
}
inline void EndTimed() {
    g_activity_count.store((g_activity_count.load(std::memory_order_relaxed) | 1u) + 1, std::memory_order_relaxed);
}

// The tool's own threads: the main thread (set as the guard is installed)
// and the watchdog. A fault on any other thread is on one the module started.
using ThreadId = uint64_t;
extern std::atomic<ThreadId> g_main_thread, g_watchdog_thread;
bool OnAThreadOfTheModule();

// --- module_guard_text.cpp -------------------------------------------------

// The module frames of the fault being reported, captured by the handler
// before it calls ReportFault (crash_frames.h).
extern CrashFrames g_crash_frames;

// Writes what a fault was (the signal or the exception and its address).
using FaultEvent = void (*)(Line& line, const void* detail);

// "sem-host: the module <verb> in <activity>" for the current activity.
void DescribeActivity(Line& line, const char* verb);
// ", in block 6 (512 samples from sample 2560)" while a stream's block is
// noted (NoteBlock), else nothing.
void DescribeBlock(Line& line);
// A fault with `event` during the current activity: ends the tool with its
// line, except in the tool's own code (no module activity), where it returns
// for the handler that was there before.
void ReportFault(FaultEvent event, const void* detail);
// The main thread's stack ran out at its limit of `limit_bytes` (ulimit -s)
// with `event`: while the file is loaded that is the tool's own failure,
// not the module's (the system loader runs on that stack, and a small limit
// leaves it too little): ends the tool with exit 6 and a line that names the
// limit. During any other activity it returns.
void ReportStackLimit(FaultEvent event, const void* detail, uint64_t limit_bytes);
// exit or _exit called while module code runs (tools/toolkit/exit_watch.h).
void OnExitCalled(const char* call, int status);
// A call into module code returned with registers it had to keep changed
// (host/register_watch.h).
void OnRegistersBroken(const char* changed);
// The host's delivery loop stopped a module that posts events for one
// sample clock without end (standin::EventLivelock): the module hangs the host.
void OnEventLivelock(const char* text);
// Module code asked to replace one of the tool's crash handlers (the
// handler watch, tools/toolkit/handler_watch.h, kept the tool's): a line
// that names the call.
void OnHandlerReplaced(int handler);
// The signals whose handlers the tool keeps, for the handler watch (none on
// Windows but SIGABRT).
const int* KeptSignals(size_t* count);
// The end hook (SetEndHook), if one is set.
void RunEndHook() noexcept;
// The end hook run, the tool's output so far flushed, then `line` on stderr,
// then the end with `code`; nothing of the module runs again.
[[noreturn]] void EndTool(const Line& line, int code);
// The same for the line of a crash (without its line break), which ends
// with the crash's module frames (g_crash_frames).
[[noreturn]] void EndCrash(Line& line, int code);
// The end hook run and the tool's output so far flushed.
void PrepareEnd();

// --- module_guard_watchdog.cpp ---------------------------------------------

// Starts the thread that ends a call (or a load or unload) running longer
// than `timeout_seconds` (> 0).
void StartWatchdog(double timeout_seconds);

// --- module_guard_posix.cpp, module_guard_win32.cpp ------------------------

ThreadId ThisThread();
// Writes `line` to stderr with the system's own call (safe in a handler).
void WriteStderr(const Line& line);
// Ends the tool with `code` at once: no exit handlers, no module code.
[[noreturn]] void EndNow(int code);
void InstallHandlers();
// The rest of EndCrash: on Linux a new process names the frames from the
// file (sem-host answers kCrashReportWord) and ends with `code`; on Windows
// the frames are named from the loaded module here.
[[noreturn]] void WriteCrashAndEnd(Line& line, int code);
// The handlers of the signals that end a filter (SIGTERM, SIGINT, SIGHUP;
// on win32 the console's control events): each runs the end hook on the
// main thread, or with it stopped, then ends the tool as the signal would
// have. Installed once, when the first end hook is set.
void CatchStopSignals();

}  // namespace toolkit::guard

#endif  // TOOLS_TOOLKIT_MODULE_GUARD_INTERNAL_H
