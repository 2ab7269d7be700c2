// Module code that would replace one of the crash handlers the tool keeps
// (tools/toolkit/module_guard.h) is told no when it asks, instead of being
// caught afterwards by asking the kernel after every call: the tool's handler
// stays in force and the watcher names the attempt.
//
// On Linux the tool's program defines sigaction, signal and their aliases
// (__sigaction, sysv_signal, __sysv_signal, bsd_signal, sigset) and exports
// them (tools/sem-host/CMakeLists.txt), so a loaded module's calls bind to
// these; each tells a call of module code (its return address lies in a
// module file WatchModuleHandlers was given) from the tool's and its
// libraries' own, which go on to the C library's at once. On Windows the
// loaded module's imports of SetUnhandledExceptionFilter,
// AddVectoredExceptionHandler, RemoveVectoredExceptionHandler (KERNEL32.dll)
// and signal (msvcrt.dll) are pointed at watched ones.
//
// Not seen: a raw system call (rt_sigaction), a call made through a library
// the module uses rather than by the module's own code, a function looked up
// at run time (dlsym, GetProcAddress), and on Windows calls from DllMain
// before the imports are patched.
#ifndef TOOLS_TOOLKIT_HANDLER_WATCH_H
#define TOOLS_TOOLKIT_HANDLER_WATCH_H

#include <cstddef>

namespace toolkit {

// What the module asked to replace: a signal's handler (the signal's
// number), or on Windows the unhandled-exception filter or vectored
// exception handling. Called on the thread of the module's call, with
// nothing of the tool's locked.
inline constexpr int kUnhandledExceptionFilter = 0;
inline constexpr int kVectoredExceptionHandling = -1;
using HandlerWatcher = void (*)(int handler);

// Sets the watcher and the signals whose handlers the tool keeps; from the
// main thread, before module code runs. Without a watcher every call goes on.
void WatchHandlerReplacements(HandlerWatcher watcher, const int* kept_signals, size_t count);
// For a module just loaded (ModuleLibrary::native_handle): on Linux its
// calls are told from the tool's from now on; on Windows its imports are
// patched.
void WatchModuleHandlers(void* native_module);

// On Linux: whether a return address lies in a module file
// WatchModuleHandlers or NoteModuleCode was given (dladdr, which takes the
// loader's lock): how a function the program defines for a module to bind
// to tells the module's calls from the tool's and its libraries' own.
bool FromModuleCode(const void* return_address);
// For a module just loaded, where its handler replacements are not watched
// (validate): its calls are told from the tool's by FromModuleCode from now
// on (Linux; nothing elsewhere).
void NoteModuleCode(void* native_module);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_HANDLER_WATCH_H
