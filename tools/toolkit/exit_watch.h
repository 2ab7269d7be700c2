// A module that ends the process itself (exit or _exit in one of its entries)
// must not end sem-host as if the tool had finished: the watcher set here
// sees every such call first and may end the process its own way.
//
// On Linux the tool's program defines exit and _exit and exports them
// (tools/sem-host/CMakeLists.txt), so the module's calls bind to these and
// not to the C library's; each asks the watcher, then goes on to the C
// library's own function. On Windows the loaded module's import table is
// pointed at watched exit, _exit (msvcrt.dll) and ExitProcess (KERNEL32.dll)
// once the file is loaded: its entries' calls are seen, its DllMain's are not.
#ifndef TOOLS_TOOLKIT_EXIT_WATCH_H
#define TOOLS_TOOLKIT_EXIT_WATCH_H

namespace toolkit {

// Where the status of the ending call is not known.
inline constexpr int kUnknownExitStatus = -1;

// `call` is "exit", "_exit" or "ExitProcess". The watcher answers when the call may go on
// (the tool's own end); otherwise it ends the process itself. It is asked
// once: it is dropped before it runs.
using ExitWatcher = void (*)(const char* call, int status);

// Sets the watcher; from the main thread, before module code runs.
void WatchProcessExit(ExitWatcher watcher);
// For a module just loaded (its native handle, ModuleLibrary::native_handle):
// on Windows redirects its imports as said above; nothing on Linux.
void WatchModuleExits(void* native_module);

// Drops it, for a process the tool is ending itself; safe in a signal handler.
void StopWatchingProcessExit() noexcept;

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_EXIT_WATCH_H
