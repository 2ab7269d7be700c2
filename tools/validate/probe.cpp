/*
 * Counts the allocations, releases and lock operations that happen while module code is running.
 * The border observer keeps two depths, calls into the module and callbacks out of it, and each
 * intercepted function reports to a semhost_probe_ function that counts only when the depths say
 * module code is on top. Start clears and opens the counting, Now reads it, and Stop closes it and
 * returns the totals. How calls are intercepted depends on the build: sanitizer hooks,
 * process-wide replacements, or on Windows a module's import table, patched by Attach. The state
 * is global, so only one measurement can run at a time.
 */
#include "tools/validate/probe.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

// The counters. Plain atomics: the win32 runtime emulates thread-local storage
// with malloc, and the probe must not count itself.
namespace {
std::atomic<bool> g_active{false};
std::atomic<int> g_module_depth{0};  // host-to-module calls under way
std::atomic<int> g_host_depth{0};    // callbacks under way
std::atomic<long> g_allocations{0};
std::atomic<long> g_releases{0};
std::atomic<long> g_locks{0};
bool g_attached = false;

// Module code runs when more calls into the module than callbacks out of it
// are under way (they nest alternately, re-entrant calls included).
inline bool Counting() {
    // A host call into the module gives 1 > 0 and counts; a callback from there gives 1 > 1 and
    // does not; a re-entrant call from that callback gives 2 > 1 and counts again. The flag is
    // tested first, so an idle probe costs a single load.
    return g_active.load(std::memory_order_relaxed) &&
           g_module_depth.load(std::memory_order_relaxed) > g_host_depth.load(std::memory_order_relaxed);
}

// Entries and exits must arrive in pairs: a missed exit would shift the comparison in Counting for
// the rest of the process.
void OnModule(bool entering) { entering ? ++g_module_depth : --g_module_depth; }
void OnHost(bool entering) { entering ? ++g_host_depth : --g_host_depth; }
}  // namespace

// Called by the interposed functions (probe_interpose.c and below).
extern "C" void semhost_probe_allocation(void) {
    if (Counting()) ++g_allocations;
}
extern "C" void semhost_probe_release(void) {
    if (Counting()) ++g_releases;
}
extern "C" void semhost_probe_lock(void) {
    if (Counting()) ++g_locks;
}

namespace semhost {
namespace probe {

// Connects only the depth counters; nothing is counted until Start. SelfTest calls OnModule
// directly and so does not depend on this.
void Install() {
    sehost::BorderObserver observer;
    observer.module = &OnModule;
    observer.host = &OnHost;
    sehost::SetBorderObserver(observer);
}

void Start() {
    g_allocations = 0;
    g_releases = 0;
    g_locks = 0;
    // Set last, so that the resets above cannot wipe out something already counted in the new run.
    g_active = true;
}

// Counting goes on, so differences between two calls give the cost of the code between them.
Counts Now() {
    Counts c;
    c.allocations = g_allocations.load();
    c.releases = g_releases.load();
    c.locks = g_locks.load();
    return c;
}

Counts Stop() {
    // Closed before the counters are read, so that later calls do not add to the run.
    g_active = false;
    Counts c;
    c.allocations = g_allocations.load();
    c.releases = g_releases.load();
    c.locks = g_locks.load();
    return c;
}

}  // namespace probe
}  // namespace semhost

// ---------------------------------------------------------------------------
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns malloc and operator new; its hooks see every allocation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
void MallocHook(const volatile void*, size_t) { semhost_probe_allocation(); }
void FreeHook(const volatile void* p) {
    // Freeing null releases nothing and is not counted; the Windows wrappers for free keep the
    // same rule.
    if (p != nullptr) semhost_probe_release();
}
// The constructor of the global object installs the hooks during static initialisation, without a
// call from elsewhere.
struct InstallHooks {
    InstallHooks() { __sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook); }
} g_install_hooks;
}  // namespace

#elif !defined(_WIN32)
// glibc: malloc and its kin are replaced in probe_interpose.c; operator new
// goes through them, so a module's new and delete are counted once.
void* operator new(std::size_t n) {
    // malloc(0) may return null, which would look like exhausted memory here, whereas operator new
    // must return a valid pointer for size zero. One byte is asked for instead.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow forms pass a null result on to the caller instead of throwing.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
// Every form of delete ends in free because every form of new above takes its memory from malloc.
// The two sets must be changed together.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

// ---------------------------------------------------------------------------
#if defined(_WIN32)
// The module's import table: each patched slot leads to a counting wrapper
// that calls the function the slot held.
namespace {

// The functions behind the wrappers, null until PatchImports first redirects a slot for them. A
// wrapper is reached only through such a slot, so its pointer is set by the time it runs.
void* o_malloc;
void* o_calloc;
void* o_realloc;
void* o_free;
void* o_strdup;
void* o_aligned_malloc;
void* o_aligned_free;
void* o_heap_alloc;
void* o_heap_realloc;
void* o_heap_free;
void* o_enter_cs;
void* o_try_enter_cs;
void* o_wait_one;
void* o_wait_one_ex;
void* o_wait_many;
void* o_srw_exclusive;
void* o_srw_shared;

// Each wrapper must have the signature and calling convention of the function it replaces, since
// callers jump to it through the import slot. Calls are counted before they are forwarded, so a
// failed one counts too.
void* __cdecl W_malloc(size_t n) {
    semhost_probe_allocation();
    return reinterpret_cast<void*(__cdecl*)(size_t)>(o_malloc)(n);
}
void* __cdecl W_calloc(size_t n, size_t s) {
    semhost_probe_allocation();
    return reinterpret_cast<void*(__cdecl*)(size_t, size_t)>(o_calloc)(n, s);
}
void* __cdecl W_realloc(void* p, size_t n) {
    // A null p is a plain allocation, and a block resized to n > 0 counts as one allocation and
    // one release. A block with n == 0 is freed and counts as a release only.
    if (p == nullptr || n > 0) semhost_probe_allocation();
    if (p != nullptr) semhost_probe_release();
    return reinterpret_cast<void*(__cdecl*)(void*, size_t)>(o_realloc)(p, n);
}
void __cdecl W_free(void* p) {
    if (p != nullptr) semhost_probe_release();
    reinterpret_cast<void(__cdecl*)(void*)>(o_free)(p);
}
char* __cdecl W_strdup(const char* s) {
    semhost_probe_allocation();
    return reinterpret_cast<char*(__cdecl*)(const char*)>(o_strdup)(s);
}
void* __cdecl W_aligned_malloc(size_t n, size_t a) {
    semhost_probe_allocation();
    return reinterpret_cast<void*(__cdecl*)(size_t, size_t)>(o_aligned_malloc)(n, a);
}
void __cdecl W_aligned_free(void* p) {
    if (p != nullptr) semhost_probe_release();
    reinterpret_cast<void(__cdecl*)(void*)>(o_aligned_free)(p);
}
LPVOID WINAPI W_HeapAlloc(HANDLE h, DWORD f, SIZE_T n) {
    semhost_probe_allocation();
    return reinterpret_cast<LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T)>(o_heap_alloc)(h, f, n);
}
LPVOID WINAPI W_HeapReAlloc(HANDLE h, DWORD f, LPVOID p, SIZE_T n) {
    // Resizing works on an existing block, so each call counts as one allocation and one release,
    // even if the block stays in place.
    semhost_probe_allocation();
    semhost_probe_release();
    return reinterpret_cast<LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T)>(o_heap_realloc)(h, f, p, n);
}
BOOL WINAPI W_HeapFree(HANDLE h, DWORD f, LPVOID p) {
    if (p != nullptr) semhost_probe_release();
    return reinterpret_cast<BOOL(WINAPI*)(HANDLE, DWORD, LPVOID)>(o_heap_free)(h, f, p);
}
// Taking a lock counts even when nobody else holds it; leaving it is not counted.
VOID WINAPI W_EnterCriticalSection(LPCRITICAL_SECTION cs) {
    semhost_probe_lock();
    reinterpret_cast<VOID(WINAPI*)(LPCRITICAL_SECTION)>(o_enter_cs)(cs);
}
BOOL WINAPI W_TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    // An attempt counts whether or not it gets the lock.
    semhost_probe_lock();
    return reinterpret_cast<BOOL(WINAPI*)(LPCRITICAL_SECTION)>(o_try_enter_cs)(cs);
}
DWORD WINAPI W_WaitForSingleObject(HANDLE h, DWORD ms) {
    // Counts for any kind of handle and any timeout, zero included.
    semhost_probe_lock();
    return reinterpret_cast<DWORD(WINAPI*)(HANDLE, DWORD)>(o_wait_one)(h, ms);
}
DWORD WINAPI W_WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL a) {
    semhost_probe_lock();
    return reinterpret_cast<DWORD(WINAPI*)(HANDLE, DWORD, BOOL)>(o_wait_one_ex)(h, ms, a);
}
DWORD WINAPI W_WaitForMultipleObjects(DWORD n, const HANDLE* hs, BOOL all, DWORD ms) {
    semhost_probe_lock();
    return reinterpret_cast<DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD)>(o_wait_many)(n, hs, all, ms);
}
VOID WINAPI W_AcquireSRWLockExclusive(PSRWLOCK l) {
    semhost_probe_lock();
    reinterpret_cast<VOID(WINAPI*)(PSRWLOCK)>(o_srw_exclusive)(l);
}
VOID WINAPI W_AcquireSRWLockShared(PSRWLOCK l) {
    semhost_probe_lock();
    reinterpret_cast<VOID(WINAPI*)(PSRWLOCK)>(o_srw_shared)(l);
}

// One function to redirect: it is found by DLL and import name, and original points to the o_
// variable that receives the address its slot held.
struct Patch {
    const char* dll;
    const char* name;
    void* wrapper;
    void** original;
};
// A new entry needs its own wrapper and its own o_ variable. Imports of the same name from another
// DLL do not match and stay uncounted.
const Patch kPatches[] = {
    {"msvcrt.dll", "malloc", reinterpret_cast<void*>(&W_malloc), &o_malloc},
    {"msvcrt.dll", "calloc", reinterpret_cast<void*>(&W_calloc), &o_calloc},
    {"msvcrt.dll", "realloc", reinterpret_cast<void*>(&W_realloc), &o_realloc},
    {"msvcrt.dll", "free", reinterpret_cast<void*>(&W_free), &o_free},
    {"msvcrt.dll", "_strdup", reinterpret_cast<void*>(&W_strdup), &o_strdup},
    {"msvcrt.dll", "_aligned_malloc", reinterpret_cast<void*>(&W_aligned_malloc), &o_aligned_malloc},
    {"msvcrt.dll", "_aligned_free", reinterpret_cast<void*>(&W_aligned_free), &o_aligned_free},
    {"kernel32.dll", "HeapAlloc", reinterpret_cast<void*>(&W_HeapAlloc), &o_heap_alloc},
    {"kernel32.dll", "HeapReAlloc", reinterpret_cast<void*>(&W_HeapReAlloc), &o_heap_realloc},
    {"kernel32.dll", "HeapFree", reinterpret_cast<void*>(&W_HeapFree), &o_heap_free},
    {"kernel32.dll", "EnterCriticalSection", reinterpret_cast<void*>(&W_EnterCriticalSection), &o_enter_cs},
    {"kernel32.dll", "TryEnterCriticalSection", reinterpret_cast<void*>(&W_TryEnterCriticalSection),
     &o_try_enter_cs},
    {"kernel32.dll", "WaitForSingleObject", reinterpret_cast<void*>(&W_WaitForSingleObject), &o_wait_one},
    {"kernel32.dll", "WaitForSingleObjectEx", reinterpret_cast<void*>(&W_WaitForSingleObjectEx), &o_wait_one_ex},
    {"kernel32.dll", "WaitForMultipleObjects", reinterpret_cast<void*>(&W_WaitForMultipleObjects), &o_wait_many},
    {"kernel32.dll", "AcquireSRWLockExclusive", reinterpret_cast<void*>(&W_AcquireSRWLockExclusive),
     &o_srw_exclusive},
    {"kernel32.dll", "AcquireSRWLockShared", reinterpret_cast<void*>(&W_AcquireSRWLockShared), &o_srw_shared},
};

// Walks the import table of a loaded module. Offsets in the headers are relative to the load
// address, hence base + offset throughout.
void PatchImports(HMODULE module) {
    BYTE* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return;
    // The table has no count; a descriptor whose Name is zero ends it.
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name != 0; ++imp) {
        const char* dll = reinterpret_cast<const char*>(base + imp->Name);
        // The loader overwrites the FirstThunk array with function addresses, so the names are
        // read from the separate OriginalFirstThunk array.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (imp->OriginalFirstThunk != 0 ? imp->OriginalFirstThunk : imp->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        // The two arrays run in parallel: entry i of one names the function whose address is in
        // entry i of the other, so both pointers must advance together.
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name =
                reinterpret_cast<const char*>(reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
            for (const Patch& p : kPatches) {
                // DLL names are compared without regard to case, as import tables spell them
                // differently; function names must match exactly.
                if (_stricmp(dll, p.dll) != 0 || std::strcmp(name, p.name) != 0) continue;
                void** slot = reinterpret_cast<void**>(&slots->u1.Function);
                if (*slot == p.wrapper) break;  // patched already
                DWORD old = 0;
                // The page with the slots may be read-only once the module is loaded. It is made
                // writable for this one store and then gets its old protection back.
                if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) break;
                // Saved before the slot changes, because a call may reach the wrapper as soon as
                // the slot leads there. The first address is kept when further modules are
                // attached.
                if (*p.original == nullptr) *p.original = *slot;
                *slot = p.wrapper;
                VirtualProtect(slot, sizeof(void*), old, &old);
                break;
            }
        }
    }
}

}  // namespace
#endif

namespace semhost {
namespace probe {

// Takes any address inside the loaded module. Outside Windows the interception covers the whole
// process, so there is nothing to patch and only the flag is set.
void Attach(const void* inside) {
#if defined(_WIN32)
    HMODULE module = nullptr;
    // The address flag makes the function treat the argument as a pointer into the module and not
    // as a name. The reference count stays as it is, so no FreeLibrary is owed.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(inside), &module) &&
        module != nullptr) {
        PatchImports(module);
        g_attached = true;
    }
#else
    (void)inside;
    g_attached = true;
#endif
}

// Returns an empty string when the probe works, else the reason it does not. On Windows only the
// attachment is checked. Elsewhere it calls Start and so clears the counters, which means it must
// not run in the middle of a measurement.
std::string SelfTest() {
    if (!g_attached) return "no module is attached to the probe";
#if defined(_WIN32)
    return "";
#else
    // Calls through the same symbols a loaded module binds to.
    using Malloc = void* (*)(size_t);
    using Free = void (*)(void*);
    using Lock = int (*)(pthread_mutex_t*);
    // Calling through looked-up pointers also keeps the compiler from removing the malloc and free
    // pair as useless.
    auto m = reinterpret_cast<Malloc>(dlsym(RTLD_DEFAULT, "malloc"));
    auto f = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "free"));
    auto lock = reinterpret_cast<Lock>(dlsym(RTLD_DEFAULT, "pthread_mutex_lock"));
    auto unlock = reinterpret_cast<Lock>(dlsym(RTLD_DEFAULT, "pthread_mutex_unlock"));
    if (m == nullptr || f == nullptr || lock == nullptr || unlock == nullptr) return "cannot find malloc or pthread_mutex_lock";
    static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    Start();
    // Pretends that a call into the module is under way, since Counting would otherwise ignore the
    // calls below. The matching exit restores the depth.
    OnModule(true);
    f(m(24));
    lock(&mutex);
    unlock(&mutex);
    OnModule(false);
    const Counts c = Stop();
    std::string missing;
    // At least one of each is enough, as other code may add to the counts. When both kinds are
    // missing, the text reads "allocations and locks".
    if (c.allocations < 1 || c.releases < 1) missing = "allocations";
    if (c.locks < 1) missing += missing.empty() ? "locks" : " and locks";
    return missing.empty() ? "" : "this build of sem-host does not see a module's " + missing;
#endif
}

}  // namespace probe
}  // namespace semhost
