// The watch over the module's attempts to replace the tool's crash handlers
// (tools/toolkit/handler_watch.h).
#include "tools/toolkit/handler_watch.h"

#include <atomic>
#include <csignal>

#include "tools/toolkit/module_imports.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#endif

namespace toolkit {

namespace {

std::atomic<HandlerWatcher> g_watcher{nullptr};

// The signals whose handlers the tool keeps.
constexpr size_t kMostKept = 16;
// Plain ints, published by the release store of g_kept_count: entries are written before the count
// that covers them.
int g_kept[kMostKept];
std::atomic<size_t> g_kept_count{0};

bool Kept(int signal) {
    const size_t n = g_kept_count.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i)
        if (g_kept[i] == signal) return true;
    return false;
}

// Loads the watcher once, so the pointer tested is the pointer called. It stays set, so each later
// attempt is told too.
void Tell(int handler) {
    if (HandlerWatcher w = g_watcher.load(std::memory_order_acquire)) w(handler);
}

}  // namespace

// Stores the signals, then their count, then the watcher: a thread that sees the watcher also sees
// the complete list. Signals past the first kMostKept are not kept.
void WatchHandlerReplacements(HandlerWatcher watcher, const int* kept_signals, size_t count) {
    size_t n = 0;
    for (; n < count && n < kMostKept; ++n) g_kept[n] = kept_signals[n];
    g_kept_count.store(n, std::memory_order_release);
    g_watcher.store(watcher, std::memory_order_release);
}

#if defined(_WIN32)

namespace {

// Where the watched versions pass on the calls they let through; kHandlerRedirects hands the
// addresses of these pointers to RedirectImports.
LPTOP_LEVEL_EXCEPTION_FILTER(WINAPI* g_set_filter)(LPTOP_LEVEL_EXCEPTION_FILTER) = nullptr;
PVOID(WINAPI* g_add_vectored)(ULONG, PVECTORED_EXCEPTION_HANDLER) = nullptr;
ULONG(WINAPI* g_remove_vectored)(PVOID) = nullptr;
void(__cdecl* (__cdecl* g_signal)(int, void(__cdecl*)(int)))(int) = nullptr;

// What the module is answered for the handles it asked for and did not get.
char g_refused_handle;

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI WatchedSetFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    if (g_watcher.load(std::memory_order_acquire) == nullptr) return g_set_filter(filter);
    Tell(kUnhandledExceptionFilter);
    return nullptr;  // as if none had been set before
}

PVOID WINAPI WatchedAddVectored(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
    if (g_watcher.load(std::memory_order_acquire) == nullptr) return g_add_vectored(first, handler);
    Tell(kVectoredExceptionHandling);
    // A non-null handle, because null would tell the module that the registration failed.
    // WatchedRemoveVectored recognises it by its address.
    return &g_refused_handle;
}

ULONG WINAPI WatchedRemoveVectored(PVOID handle) {
    // Nonzero means the handler was removed. The made-up handle is answered here, as Windows never
    // issued it.
    if (handle == &g_refused_handle) return 1;
    return g_remove_vectored(handle);
}

// Takes a signal and a handler and returns the previous handler, as signal does. Only a kept
// signal under a watcher is refused; SIG_DFL then stands for the previous handler, where SIG_ERR
// would report a failure.
void(__cdecl* __cdecl WatchedSignal(int s, void(__cdecl* handler)(int)))(int) {
    if (!Kept(s) || g_watcher.load(std::memory_order_acquire) == nullptr) return g_signal(s, handler);
    Tell(s);
    return SIG_DFL;
}

const ImportRedirect kHandlerRedirects[] = {
    {"kernel32.dll", "SetUnhandledExceptionFilter", reinterpret_cast<void**>(&g_set_filter),
     reinterpret_cast<void*>(&WatchedSetFilter)},
    {"kernel32.dll", "AddVectoredExceptionHandler", reinterpret_cast<void**>(&g_add_vectored),
     reinterpret_cast<void*>(&WatchedAddVectored)},
    {"kernel32.dll", "RemoveVectoredExceptionHandler", reinterpret_cast<void**>(&g_remove_vectored),
     reinterpret_cast<void*>(&WatchedRemoveVectored)},
    {"msvcrt.dll", "signal", reinterpret_cast<void**>(&g_signal), reinterpret_cast<void*>(&WatchedSignal)},
};

}  // namespace

void WatchModuleHandlers(void* native_module) {
    RedirectImports(native_module, kHandlerRedirects, sizeof kHandlerRedirects / sizeof kHandlerRedirects[0]);
}

void NoteModuleCode(void*) {}

#else

namespace {

// The link maps of the module files loaded (a few: the validator loads one
// file again and again).
constexpr size_t kMostModules = 8;
// Used as a ring and compared by address only; an empty slot is null and matches no module, since
// FromModuleCode rejects a null map first.
std::atomic<const void*> g_modules[kMostModules];
std::atomic<size_t> g_next_module{0};

}  // namespace

bool FromModuleCode(const void* return_address) {
    Dl_info info;
    void* map = nullptr;
    // dladdr1 answers 0 when the address lies in no loaded object; otherwise it gives the link map
    // of the object that holds it.
    if (dladdr1(return_address, &info, &map, RTLD_DL_LINKMAP) == 0 || map == nullptr) return false;
    for (const auto& m : g_modules)
        if (m.load(std::memory_order_acquire) == map) return true;
    return false;
}

namespace {

// A call of module code that would change the handler of a kept signal.
bool Refused(const void* return_address, int s, bool changes) {
    // The cheap tests come first, so the lookup that takes the loader's lock runs only for a call
    // that would change a kept signal while a watcher is set.
    if (!changes || !Kept(s) || g_watcher.load(std::memory_order_acquire) == nullptr) return false;
    if (!FromModuleCode(return_address)) return false;
    Tell(s);
    return true;
}

// Finds the next definition after the program's own. Calling the function by its plain name would
// come back to the definitions at the end of this file and recurse without end.
template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using SigactionFn = int (*)(int, const struct sigaction*, struct sigaction*);
using SignalFn = sighandler_t (*)(int, sighandler_t);

int WatchedSigaction(const void* from, int s, const struct sigaction* action,
                     struct sigaction* old) {
    static const SigactionFn next = Next<SigactionFn>("sigaction");
    // A null action only asks for the current handler, so such a query goes on even for a kept
    // signal.
    if (Refused(from, s, action != nullptr)) {
        // The module is told what is in force now, and nothing changes.
        return next(s, nullptr, old);
    }
    return next(s, action, old);
}

// `next` is the caller's cache for one alias, looked up on first use. Each alias has its own,
// because their semantics differ: sysv_signal, for one, resets the handler after one delivery.
sighandler_t WatchedSignal(SignalFn* next, const char* name, const void* from, int s, sighandler_t handler) {
    if (*next == nullptr) *next = Next<SignalFn>(name);
    if (Refused(from, s, true)) {
        struct sigaction now {};
        static const SigactionFn get = Next<SigactionFn>("sigaction");
        get(s, nullptr, &now);
        // A handler set with SA_SIGINFO takes three arguments and cannot be returned as a
        // sighandler_t, so SIG_DFL is answered in its place.
        return (now.sa_flags & SA_SIGINFO) != 0 ? SIG_DFL : now.sa_handler;
    }
    // SIG_ERR is the failure answer of signal, given here when no further definition of that name
    // was found.
    return *next == nullptr ? SIG_ERR : (*next)(s, handler);
}

SignalFn g_signal = nullptr, g_sysv_signal = nullptr, g_bsd_signal = nullptr, g_sigset = nullptr,
         g_underscore_sysv_signal = nullptr;

}  // namespace

// Nothing is patched here: the module's calls already bind to the exported definitions, which need
// only its link map to recognise them.
void WatchModuleHandlers(void* native_module) { NoteModuleCode(native_module); }

void NoteModuleCode(void* native_module) {
    void* map = nullptr;
    if (native_module == nullptr || dlinfo(native_module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
    // A file loaded again while its link map is known takes no second slot.
    for (const auto& m : g_modules)
        if (m.load(std::memory_order_acquire) == map) return;
    // The ninth distinct map gets index 8 % 8 = 0 and replaces the first, whose code is then no
    // longer recognised as a module's.
    g_modules[g_next_module.fetch_add(1) % kMostModules].store(map, std::memory_order_release);
}

#endif

}  // namespace toolkit

#if !defined(_WIN32)
// The definitions a module's calls bind to (exported by the program).
extern "C" {

// The return address has to be taken in the exported function itself; inside WatchedSigaction it
// would point into the program and not into the caller. The same holds for the aliases below.
int sigaction(int s, const struct sigaction* action, struct sigaction* old) noexcept {
    return toolkit::WatchedSigaction(__builtin_return_address(0), s, action, old);
}
int __sigaction(int s, const struct sigaction* action, struct sigaction* old) noexcept {
    return toolkit::WatchedSigaction(__builtin_return_address(0), s, action, old);
}
sighandler_t signal(int s, sighandler_t handler) noexcept {
    return toolkit::WatchedSignal(&toolkit::g_signal, "signal", __builtin_return_address(0), s, handler);
}
sighandler_t sysv_signal(int s, sighandler_t handler) noexcept {
    return toolkit::WatchedSignal(&toolkit::g_sysv_signal, "sysv_signal", __builtin_return_address(0), s, handler);
}
sighandler_t __sysv_signal(int s, sighandler_t handler) noexcept {
    return toolkit::WatchedSignal(&toolkit::g_underscore_sysv_signal, "__sysv_signal", __builtin_return_address(0),
                                  s, handler);
}
sighandler_t bsd_signal(int s, sighandler_t handler) noexcept {
    return toolkit::WatchedSignal(&toolkit::g_bsd_signal, "bsd_signal", __builtin_return_address(0), s, handler);
}
sighandler_t sigset(int s, sighandler_t handler) noexcept {
    return toolkit::WatchedSignal(&toolkit::g_sigset, "sigset", __builtin_return_address(0), s, handler);
}

}  // extern "C"
#endif
