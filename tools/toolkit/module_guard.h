// What ends sem-host when module code faults, throws or hangs, and what it
// says then. The tool knows at every moment what it is doing with the module
// (a call into it, loading or unloading the file, reading a text the module
// pointed at); a fault, an exception or a call that does not return within the
// time allowed ends the tool with one line on stderr naming that activity:
//
//   sem-host: the module crashed in GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, pin 1): SIGSEGV (signal 11) at address 0x40
//
// Module calls end with kExitModuleFault; a text that cannot be read ends
// with kExitNotModule. The output written so far is flushed first.
//
// Mechanism: handlers in the tool itself (POSIX signal handlers on an
// alternate stack; on Windows an unhandled-exception filter and a SIGABRT
// handler), and a watchdog thread for the time limit. Following the activity
// costs a few plain stores per module call. The files behind this header are
// listed in module_guard_internal.h.
#ifndef TOOLS_TOOLKIT_MODULE_GUARD_H
#define TOOLS_TOOLKIT_MODULE_GUARD_H

#include <cstdint>
#include <string>

#include "host/call_log.h"
#include "tools/toolkit/call_text.h"

namespace toolkit {

// Installs the handlers and starts the watchdog. `timeout_seconds` bounds
// one module call (and loading or unloading the file); 0 means no bound.
void InstallModuleGuard(double timeout_seconds);

// The guard knows that module code runs from the host's border (a
// BorderObserver, host/host.h); which call it is, from the call log: give it
// every logged call. Where the host keeps no log, AnnounceModuleCall names
// the next call into the module (otherwise the report says "a call into the
// module").
void ObserveModuleCall(const standin::Call& call);
void AnnounceModuleCall(standin::Half half, standin::Entry entry, int32_t opcode, int32_t index,
                        int32_t value = 0);

// The block of a stream that the next calls into the module belong to, for
// the report of a fault or a hang in one of them ("... in the DSP process
// entry (offset 0, 100 samples), in block 3 (512 samples from sample 1024):
// ..."); blocks are counted from 1, samples from 0. Plain stores: cheap
// enough for every block.
void NoteBlock(uint64_t block, uint64_t first_sample, uint64_t samples);
void ClearBlockNote();

// The module-code activities that are not calls, and reading module memory.
class GuardScope {
public:
    enum Kind { Loading, Unloading, Reading };
    // For Reading: `what` names the field ("the descriptor's identifier") and
    // `address` is the pointer the module gave.
    explicit GuardScope(Kind kind, const char* what = nullptr, const void* address = nullptr);
    ~GuardScope();
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;

private:
    int saved_kind_;
    const char* saved_what_;
    uintptr_t saved_address_;
};

// A function the guard calls just before it ends the tool where it is: for
// module code that crashed, hung or ended the process, and for the signals
// that end a filter: SIGTERM, SIGINT and SIGHUP on Linux (a signal the tool
// was started to ignore stays ignored), Ctrl-C, Ctrl-Break and the closing
// of the console on win32, which the guard catches once a hook is set and
// then ends the tool as they would have. It runs in a signal handler or on
// another thread while the main thread is stopped where it was (or runs
// module code): only what is safe there (system calls on prepared memory;
// nothing allocated, no lock, no stdio), and it may run more than once.
// Null drops it. For sem-host process: its output file (AudioWriter::SaveAtEnd).
using EndHook = void (*)();
void SetEndHook(EndHook hook);

// True once an exception has unwound out of a call into the module (until
// the tool ends).
bool ModuleCallOpen();

// Names what the module is doing now, for a line written on any thread,
// from a signal handler too (nothing allocated): " in " and the outermost
// call into module code running, or " on a thread of the module's" or
// " outside any call into the module".
void DescribeModuleActivity(TextLine& line);

// In a catch block, with a module call open: reports the exception in flight
// as the module's and ends the tool.
[[noreturn]] void ReportModuleException();

// No module memory lies in the first 64 KiB: an address below this one is
// refused without reading it.
inline constexpr uintptr_t kFirstModuleAddress = 0x10000;

// A NUL-terminated text the module pointed at, copied. `what` names it for
// the messages ("the descriptor's identifier"). An address below
// kFirstModuleAddress is refused at once, any other one that cannot be read
// ends the tool (kExitNotModule); both name `what` and the address.
std::string ReadModuleText(const char* text, const std::string& what);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_MODULE_GUARD_H
