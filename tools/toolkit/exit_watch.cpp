// The watch over exit and _exit (tools/toolkit/exit_watch.h).
#include "tools/toolkit/exit_watch.h"

#include <atomic>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#include <cstring>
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

struct Redirect {
    const char* library;  // lower case
    const char* name;
    void** original;
    void* replacement;
};

bool SameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        if (x != *b) return false;
    }
    return *a == *b;
}

// Points the module's import table entries for exit, _exit and ExitProcess
// at the watched functions.
void RedirectImports(HMODULE module) {
    const Redirect redirects[] = {
        {"msvcrt.dll", "exit", reinterpret_cast<void**>(&g_exit), reinterpret_cast<void*>(&WatchedExit)},
        {"msvcrt.dll", "_exit", reinterpret_cast<void**>(&g_underscore_exit),
         reinterpret_cast<void*>(&WatchedUnderscoreExit)},
        {"kernel32.dll", "ExitProcess", reinterpret_cast<void**>(&g_exit_process),
         reinterpret_cast<void*>(&WatchedExitProcess)},
    };
    auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
        const char* library = reinterpret_cast<const char*>(base + d->Name);
        if (d->OriginalFirstThunk == 0) continue;  // no names to go by
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (const Redirect& r : redirects) {
                if (!SameName(library, r.library) || std::strcmp(reinterpret_cast<const char*>(by_name->Name), r.name) != 0)
                    continue;
                DWORD was = 0;
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was)) continue;
                if (*r.original == nullptr) *r.original = reinterpret_cast<void*>(slots->u1.Function);
                slots->u1.Function = reinterpret_cast<uintptr_t>(r.replacement);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
            }
        }
    }
}
#endif

}  // namespace

void WatchProcessExit(ExitWatcher watcher) { g_watcher.store(watcher, std::memory_order_release); }

void WatchModuleExits(void* native_module) {
#if defined(_WIN32)
    if (native_module != nullptr) RedirectImports(static_cast<HMODULE>(native_module));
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
