// The watch over exit and _exit (tools/toolkit/exit_watch.h).
#include "tools/toolkit/exit_watch.h"

#include "tools/toolkit/module_imports.h"

#include <atomic>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace toolkit {

namespace {

std::atomic<ExitWatcher> g_watcher{nullptr};

void Ask(const char* call, int status) {
    if (ExitWatcher w = g_watcher.exchange(nullptr, std::memory_order_acq_rel)) w(call, status);
}

#if defined(_WIN32)
// The module's own functions of those names, as its import table held them.
void(__cdecl* g_exit)(int) = nullptr;
void(__cdecl* g_underscore_exit)(int) = nullptr;
void(WINAPI* g_exit_process)(UINT) = nullptr;

void __cdecl WatchedExit(int status) {
    Ask("exit", status);
    g_exit(status);
}
void __cdecl WatchedUnderscoreExit(int status) {
    Ask("_exit", status);
    g_underscore_exit(status);
}
void WINAPI WatchedExitProcess(UINT status) {
    Ask("ExitProcess", static_cast<int>(status));
    g_exit_process(status);
}

const ImportRedirect kExitRedirects[] = {
    {"msvcrt.dll", "exit", reinterpret_cast<void**>(&g_exit), reinterpret_cast<void*>(&WatchedExit)},
    {"msvcrt.dll", "_exit", reinterpret_cast<void**>(&g_underscore_exit), reinterpret_cast<void*>(&WatchedUnderscoreExit)},
    {"kernel32.dll", "ExitProcess", reinterpret_cast<void**>(&g_exit_process),
     reinterpret_cast<void*>(&WatchedExitProcess)},
};
#endif

}  // namespace

void WatchProcessExit(ExitWatcher watcher) { g_watcher.store(watcher, std::memory_order_release); }

void WatchModuleExits(void* native_module) {
#if defined(_WIN32)
    RedirectImports(native_module, kExitRedirects, sizeof kExitRedirects / sizeof kExitRedirects[0]);
#else
    (void)native_module;  // the program's own exit and _exit see every call
#endif
}

void StopWatchingProcessExit() noexcept { g_watcher.store(nullptr, std::memory_order_release); }

}  // namespace toolkit

#if !defined(_WIN32)
namespace {

using EndFn = void (*)(int);

// The C library's own function of that name (the next definition after the
// program's).
[[noreturn]] void GoOn(const char* name, int status) {
    const EndFn next = reinterpret_cast<EndFn>(dlsym(RTLD_NEXT, name));
    if (next != nullptr) next(status);
    std::_Exit(status);
}

}  // namespace

extern "C" {

void exit(int status) noexcept {
    toolkit::Ask("exit", status);
    GoOn("exit", status);
}

void _exit(int status) {
    toolkit::Ask("_exit", status);
    GoOn("_exit", status);
}

}  // extern "C"
#endif
