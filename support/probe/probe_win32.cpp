// The probe's win32 back end for a loaded module, which carries its own C
// runtime: its import table, where each patched slot leads to a counting
// wrapper that calls the function the slot held. (Code linked into the
// program is seen through the linker: probe_program.cpp.)
#if defined(_WIN32)
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "support/probe/probe.h"

namespace {

// Each of these pointers holds the address that an import slot held before PatchImports put the
// matching wrapper there. It stays null until that import is first met, and it is filled before
// the slot changes, so a wrapper reached through a slot calls it without a null check. The
// pointers are untyped, which lets one table refer to them all; each wrapper casts its own back to
// the real signature and calling convention.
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
void* o_sleep;
void* o_sleep_ex;
void* o_write_file;
void* o_write_console_a;
void* o_write_console_w;
void* o_flush_file;
void* o_fwrite;
void* o_fputs;
void* o_puts;
void* o_fflush;
void* o_write;
void* o_read_file;
void* o_read_console_a;
void* o_read_console_w;
void* o_create_file_a;
void* o_create_file_w;
void* o_wait_many_ex;
void* o_signal_and_wait;
void* o_sleep_cv_cs;
void* o_sleep_cv_srw;
void* o_read;
void* o_open;
void* o_fopen;
void* o_fread;
void* o_fgets;

// Counts before it forwards, so a request that fails still counts as an allocation. It is the one
// wrapper here that does any work after the real call; the others leave GetLastError and errno
// exactly as the real function set them.
void* __cdecl W_malloc(size_t n) {
    seprobe_allocation();
    void* block = reinterpret_cast<void*(__cdecl*)(size_t)>(o_malloc)(n);
    // The fill is told the size asked for: after malloc(10) it gets 10, even where the heap set
    // aside more.
    seprobe_fill(block, n);
    return block;
}
// calloc promises zeroed memory, so its block goes back untouched, without the fill that W_malloc
// makes. One call counts once, whatever n and s are.
void* __cdecl W_calloc(size_t n, size_t s) {
    seprobe_allocation();
    return reinterpret_cast<void*(__cdecl*)(size_t, size_t)>(o_calloc)(n, s);
}
void* __cdecl W_realloc(void* p, size_t n) {
    // A null p makes realloc act as malloc, and a size of 0 makes it free the block. So
    // realloc(nullptr, 16) counts one allocation, realloc(p, 32) an allocation and a release, and
    // realloc(p, 0) a release alone. A block that grows in place counts both too, since the
    // outcome is not yet known here.
    if (p == nullptr || n > 0) seprobe_allocation();
    if (p != nullptr) seprobe_release();
    return reinterpret_cast<void*(__cdecl*)(void*, size_t)>(o_realloc)(p, n);
}
// free(nullptr) does nothing, so it is forwarded but not counted; otherwise releases could
// outnumber the allocations they are compared with.
void __cdecl W_free(void* p) {
    if (p != nullptr) seprobe_release();
    reinterpret_cast<void(__cdecl*)(void*)>(o_free)(p);
}
// The runtime allocates the copy inside its own DLL, where the module's malloc slot plays no part,
// so the allocation has to be counted here. The caller gives the copy back through free, which
// W_free counts.
char* __cdecl W_strdup(const char* s) {
    seprobe_allocation();
    return reinterpret_cast<char*(__cdecl*)(const char*)>(o_strdup)(s);
}
// The order is size, then alignment, the reverse of C11's aligned_alloc. Such a block must go back
// through _aligned_free and not free, which is why that function has a wrapper of its own.
void* __cdecl W_aligned_malloc(size_t n, size_t a) {
    seprobe_allocation();
    return reinterpret_cast<void*(__cdecl*)(size_t, size_t)>(o_aligned_malloc)(n, a);
}
void __cdecl W_aligned_free(void* p) {
    if (p != nullptr) seprobe_release();
    reinterpret_cast<void(__cdecl*)(void*)>(o_aligned_free)(p);
}
// Sees only the calls that the module makes itself. When msvcrt's malloc takes memory from the
// heap, it does so through msvcrt's own imports, so one malloc is not counted a second time here.
LPVOID WINAPI W_HeapAlloc(HANDLE h, DWORD f, SIZE_T n) {
    seprobe_allocation();
    return reinterpret_cast<LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T)>(o_heap_alloc)(h, f, n);
}
// HeapReAlloc works on an existing block and, unlike realloc, neither allocates from null nor
// frees at size 0. Each call therefore counts one allocation and one release, without the case
// split of W_realloc.
LPVOID WINAPI W_HeapReAlloc(HANDLE h, DWORD f, LPVOID p, SIZE_T n) {
    seprobe_allocation();
    seprobe_release();
    return reinterpret_cast<LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T)>(o_heap_realloc)(h, f, p, n);
}
BOOL WINAPI W_HeapFree(HANDLE h, DWORD f, LPVOID p) {
    if (p != nullptr) seprobe_release();
    return reinterpret_cast<BOOL(WINAPI*)(HANDLE, DWORD, LPVOID)>(o_heap_free)(h, f, p);
}
// Counted before the section is entered, so the probe's own work does not lengthen the time the
// lock is held. An uncontested entry counts like one that has to wait. Leaving a section is not in
// the table and is not counted.
VOID WINAPI W_EnterCriticalSection(LPCRITICAL_SECTION cs) {
    seprobe_lock();
    reinterpret_cast<VOID(WINAPI*)(LPCRITICAL_SECTION)>(o_enter_cs)(cs);
}
// The attempt is what counts: a try that returns FALSE because another thread holds the section is
// counted as well.
BOOL WINAPI W_TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    seprobe_lock();
    return reinterpret_cast<BOOL(WINAPI*)(LPCRITICAL_SECTION)>(o_try_enter_cs)(cs);
}
// Counts as a lock whatever the handle stands for, be it a mutex, an event, a thread or a process,
// and also with ms at 0, where the call only polls.
DWORD WINAPI W_WaitForSingleObject(HANDLE h, DWORD ms) {
    seprobe_lock();
    return reinterpret_cast<DWORD(WINAPI*)(HANDLE, DWORD)>(o_wait_one)(h, ms);
}
DWORD WINAPI W_WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL a) {
    seprobe_lock();
    return reinterpret_cast<DWORD(WINAPI*)(HANDLE, DWORD, BOOL)>(o_wait_one_ex)(h, ms, a);
}
// One call is one lock, however many handles it waits for: with n at 8 the count still rises by
// one.
DWORD WINAPI W_WaitForMultipleObjects(DWORD n, const HANDLE* hs, BOOL all, DWORD ms) {
    seprobe_lock();
    return reinterpret_cast<DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD)>(o_wait_many)(n, hs, all, ms);
}
VOID WINAPI W_AcquireSRWLockExclusive(PSRWLOCK l) {
    seprobe_lock();
    reinterpret_cast<VOID(WINAPI*)(PSRWLOCK)>(o_srw_exclusive)(l);
}
// A shared hold counts the same as an exclusive one; the probe is not told which kind was taken.
VOID WINAPI W_AcquireSRWLockShared(PSRWLOCK l) {
    seprobe_lock();
    reinterpret_cast<VOID(WINAPI*)(PSRWLOCK)>(o_srw_shared)(l);
}

// Sleep(0) counts too: it does not wait for a time, but it can still give up the rest of the
// thread's time slice.
VOID WINAPI W_Sleep(DWORD ms) {
    seprobe_blocking();
    reinterpret_cast<VOID(WINAPI*)(DWORD)>(o_sleep)(ms);
}
DWORD WINAPI W_SleepEx(DWORD ms, BOOL a) {
    seprobe_blocking();
    return reinterpret_cast<DWORD(WINAPI*)(DWORD, BOOL)>(o_sleep_ex)(ms, a);
}
// The call counts even when o makes it overlapped and it returns before the data is written; the
// wrapper does not look at how the handle was opened.
BOOL WINAPI W_WriteFile(HANDLE h, LPCVOID p, DWORD n, LPDWORD done, LPOVERLAPPED o) {
    seprobe_blocking();
    return reinterpret_cast<BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)>(o_write_file)(h, p, n, done, o);
}
BOOL WINAPI W_WriteConsoleA(HANDLE h, const VOID* p, DWORD n, LPDWORD done, LPVOID r) {
    seprobe_blocking();
    return reinterpret_cast<BOOL(WINAPI*)(HANDLE, const VOID*, DWORD, LPDWORD, LPVOID)>(o_write_console_a)(h, p, n,
                                                                                                        done, r);
}
BOOL WINAPI W_WriteConsoleW(HANDLE h, const VOID* p, DWORD n, LPDWORD done, LPVOID r) {
    seprobe_blocking();
    return reinterpret_cast<BOOL(WINAPI*)(HANDLE, const VOID*, DWORD, LPDWORD, LPVOID)>(o_write_console_w)(h, p, n,
                                                                                                        done, r);
}
BOOL WINAPI W_FlushFileBuffers(HANDLE h) {
    seprobe_blocking();
    return reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(o_flush_file)(h);
}
// Counts each call, even one that only reaches the stream's buffer. The write that later empties
// the buffer leaves through msvcrt's own imports and adds nothing to W_WriteFile's count.
size_t __cdecl W_fwrite(const void* p, size_t s, size_t n, FILE* f) {
    seprobe_blocking();
    return reinterpret_cast<size_t(__cdecl*)(const void*, size_t, size_t, FILE*)>(o_fwrite)(p, s, n, f);
}
int __cdecl W_fputs(const char* s, FILE* f) {
    seprobe_blocking();
    return reinterpret_cast<int(__cdecl*)(const char*, FILE*)>(o_fputs)(s, f);
}
int __cdecl W_puts(const char* s) {
    seprobe_blocking();
    return reinterpret_cast<int(__cdecl*)(const char*)>(o_puts)(s);
}
// A null f flushes every open output stream, and that still counts as one blocking call.
int __cdecl W_fflush(FILE* f) {
    seprobe_blocking();
    return reinterpret_cast<int(__cdecl*)(FILE*)>(o_fflush)(f);
}
int __cdecl W_write(int fd, const void* p, unsigned n) {
    seprobe_blocking();
    return reinterpret_cast<int(__cdecl*)(int, const void*, unsigned)>(o_write)(fd, p, n);
}

// The waits and reads of the second list: each counts as a blocking call.
BOOL WINAPI W_ReadFile(HANDLE h, LPVOID p, DWORD n, LPDWORD done, LPOVERLAPPED o) {
    seprobe_blocking();
    return reinterpret_cast<BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)>(o_read_file)(h, p, n, done, o);
}
BOOL WINAPI W_ReadConsoleA(HANDLE h, LPVOID p, DWORD n, LPDWORD done, LPVOID c) {
    seprobe_blocking();
    return reinterpret_cast<BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPVOID)>(o_read_console_a)(h, p, n, done, c);
}
BOOL WINAPI W_ReadConsoleW(HANDLE h, LPVOID p, DWORD n, LPDWORD done, LPVOID c) {
    seprobe_blocking();
    return reinterpret_cast<BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPVOID)>(o_read_console_w)(h, p, n, done, c);
}
HANDLE WINAPI W_CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD how, DWORD flags,
                            HANDLE t) {
    // Every attempt counts, whether the name leads to a file, a pipe or a device, and whether or
    // not it can be opened.
    seprobe_blocking();
    return reinterpret_cast<HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)>(
        o_create_file_a)(name, access, share, sa, how, flags, t);
}
HANDLE WINAPI W_CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD how, DWORD flags,
                            HANDLE t) {
    seprobe_blocking();
    return reinterpret_cast<HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)>(
        o_create_file_w)(name, access, share, sa, how, flags, t);
}
// Counts as a blocking call, while W_WaitForMultipleObjects counts as a lock. A test that looks at
// one of the two counters sees only one of these forms.
DWORD WINAPI W_WaitForMultipleObjectsEx(DWORD n, const HANDLE* hs, BOOL all, DWORD ms, BOOL a) {
    seprobe_blocking();
    return reinterpret_cast<DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD, BOOL)>(o_wait_many_ex)(n, hs, all, ms, a);
}
// Signalling s and waiting for w are one call to the system, so they make one count between them.
DWORD WINAPI W_SignalObjectAndWait(HANDLE s, HANDLE w, DWORD ms, BOOL a) {
    seprobe_blocking();
    return reinterpret_cast<DWORD(WINAPI*)(HANDLE, HANDLE, DWORD, BOOL)>(o_signal_and_wait)(s, w, ms, a);
}
// The real call releases cs while it sleeps and takes it again before it returns. That second
// entry happens inside the system, not through the module's slot, so it adds no lock to the count.
BOOL WINAPI W_SleepConditionVariableCS(PCONDITION_VARIABLE cv, PCRITICAL_SECTION cs, DWORD ms) {
    seprobe_blocking();
    return reinterpret_cast<BOOL(WINAPI*)(PCONDITION_VARIABLE, PCRITICAL_SECTION, DWORD)>(o_sleep_cv_cs)(cv, cs, ms);
}
// f tells whether l is held shared or exclusive. It must arrive unchanged, or the lock would be
// released and retaken in the wrong mode.
BOOL WINAPI W_SleepConditionVariableSRW(PCONDITION_VARIABLE cv, PSRWLOCK l, DWORD ms, ULONG f) {
    seprobe_blocking();
    return reinterpret_cast<BOOL(WINAPI*)(PCONDITION_VARIABLE, PSRWLOCK, DWORD, ULONG)>(o_sleep_cv_srw)(cv, l, ms, f);
}
int __cdecl W_read(int fd, void* p, unsigned n) {
    seprobe_blocking();
    return reinterpret_cast<int(__cdecl*)(int, void*, unsigned)>(o_read)(fd, p, n);
}
// The real _open is variadic and reads a mode only when the flags hold _O_CREAT; with other flags
// the third value passed on here is ignored.
int __cdecl W_open(const char* name, int flags, int mode) {
    seprobe_blocking();
    return reinterpret_cast<int(__cdecl*)(const char*, int, int)>(o_open)(name, flags, mode);
}
FILE* __cdecl W_fopen(const char* name, const char* mode) {
    seprobe_blocking();
    return reinterpret_cast<FILE*(__cdecl*)(const char*, const char*)>(o_fopen)(name, mode);
}
size_t __cdecl W_fread(void* p, size_t s, size_t n, FILE* f) {
    seprobe_blocking();
    return reinterpret_cast<size_t(__cdecl*)(void*, size_t, size_t, FILE*)>(o_fread)(p, s, n, f);
}
char* __cdecl W_fgets(char* s, int n, FILE* f) {
    seprobe_blocking();
    return reinterpret_cast<char*(__cdecl*)(char*, int, FILE*)>(o_fgets)(s, n, f);
}

// One import to redirect. A module calls the wrapper as if it were the function named, so both
// must agree in parameters, result and calling convention; on 32-bit x86 a mix of __cdecl and
// WINAPI would unbalance the stack.
struct Patch {
    const char* dll;
    const char* name;
    void* wrapper;
    void** original;
};
// PatchImports searches this table for each named import. A new wrapper takes effect only with a
// row here, and its row must name the same o_ pointer that the wrapper calls. For example, a
// module that imports Sleep from KERNEL32.dll ends with W_Sleep in its slot and the slot's former
// address in o_sleep.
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
    {"kernel32.dll", "Sleep", reinterpret_cast<void*>(&W_Sleep), &o_sleep},
    {"kernel32.dll", "SleepEx", reinterpret_cast<void*>(&W_SleepEx), &o_sleep_ex},
    {"kernel32.dll", "WriteFile", reinterpret_cast<void*>(&W_WriteFile), &o_write_file},
    {"kernel32.dll", "WriteConsoleA", reinterpret_cast<void*>(&W_WriteConsoleA), &o_write_console_a},
    {"kernel32.dll", "WriteConsoleW", reinterpret_cast<void*>(&W_WriteConsoleW), &o_write_console_w},
    {"kernel32.dll", "FlushFileBuffers", reinterpret_cast<void*>(&W_FlushFileBuffers), &o_flush_file},
    {"msvcrt.dll", "fwrite", reinterpret_cast<void*>(&W_fwrite), &o_fwrite},
    {"msvcrt.dll", "fputs", reinterpret_cast<void*>(&W_fputs), &o_fputs},
    {"msvcrt.dll", "puts", reinterpret_cast<void*>(&W_puts), &o_puts},
    {"msvcrt.dll", "fflush", reinterpret_cast<void*>(&W_fflush), &o_fflush},
    {"msvcrt.dll", "_write", reinterpret_cast<void*>(&W_write), &o_write},
    {"kernel32.dll", "ReadFile", reinterpret_cast<void*>(&W_ReadFile), &o_read_file},
    {"kernel32.dll", "ReadConsoleA", reinterpret_cast<void*>(&W_ReadConsoleA), &o_read_console_a},
    {"kernel32.dll", "ReadConsoleW", reinterpret_cast<void*>(&W_ReadConsoleW), &o_read_console_w},
    {"kernel32.dll", "CreateFileA", reinterpret_cast<void*>(&W_CreateFileA), &o_create_file_a},
    {"kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&W_CreateFileW), &o_create_file_w},
    {"kernel32.dll", "WaitForMultipleObjectsEx", reinterpret_cast<void*>(&W_WaitForMultipleObjectsEx),
     &o_wait_many_ex},
    {"kernel32.dll", "SignalObjectAndWait", reinterpret_cast<void*>(&W_SignalObjectAndWait), &o_signal_and_wait},
    {"kernel32.dll", "SleepConditionVariableCS", reinterpret_cast<void*>(&W_SleepConditionVariableCS),
     &o_sleep_cv_cs},
    {"kernel32.dll", "SleepConditionVariableSRW", reinterpret_cast<void*>(&W_SleepConditionVariableSRW),
     &o_sleep_cv_srw},
    {"msvcrt.dll", "_read", reinterpret_cast<void*>(&W_read), &o_read},
    {"msvcrt.dll", "_open", reinterpret_cast<void*>(&W_open), &o_open},
    {"msvcrt.dll", "fopen", reinterpret_cast<void*>(&W_fopen), &o_fopen},
    {"msvcrt.dll", "fread", reinterpret_cast<void*>(&W_fread), &o_fread},
    {"msvcrt.dll", "fgets", reinterpret_cast<void*>(&W_fgets), &o_fgets},
};

// Walks the import table of a module already mapped into memory, where each table offset is
// relative to the module's base. Only this module's slots change, so calls made by other DLLs, and
// addresses the module gets from GetProcAddress, do not reach the wrappers.
void PatchImports(HMODULE module) {
    BYTE* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // A module without an import directory has nothing to patch.
    if (dir.VirtualAddress == 0) return;
    // The descriptors carry no count; one with a zero Name ends the list.
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name != 0; ++imp) {
        const char* dll = reinterpret_cast<const char*>(base + imp->Name);
        // The loader overwrites the FirstThunk array with function addresses, so the names are
        // looked for in the parallel OriginalFirstThunk array.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (imp->OriginalFirstThunk != 0 ? imp->OriginalFirstThunk : imp->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        // Entry i of names describes slot i, so both pointers must advance together, also past the
        // entries that are skipped.
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries a number in place of a name offset; following it as an
            // offset would read an arbitrary address.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name =
                reinterpret_cast<const char*>(reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
            for (const Patch& p : kPatches) {
                // DLL names differ in case between modules, as in KERNEL32.dll and kernel32.dll,
                // so they are compared without it. Function names are case-sensitive.
                if (_stricmp(dll, p.dll) != 0 || std::strcmp(name, p.name) != 0) continue;
                void** slot = reinterpret_cast<void**>(&slots->u1.Function);
                // A second Attach to the same module finds its wrappers in place and leaves them.
                if (*slot == p.wrapper) break;  // patched already
                DWORD old = 0;
                // Import slots may lie in a read-only page, where the store below would fault. If
                // the page cannot be made writable, this slot keeps its function and the walk goes
                // on with the next import.
                if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) break;
                // Filled before the slot is switched, because another thread may call through the
                // slot at once. The first address met is kept: modules attached later share it,
                // and their wrappers forward to it as well.
                if (*p.original == nullptr) *p.original = *slot;
                *slot = p.wrapper;
                // Puts the page's former protection back; the call needs somewhere to store the
                // old value, so old is reused.
                VirtualProtect(slot, sizeof(void*), old, &old);
                break;
            }
        }
    }
}

// Set by Attach and read by SelfTest; nothing here sets it back to false.
bool g_attached = false;

}  // namespace

namespace seprobe {

// Takes the address of anything inside the module, such as one of its functions, and patches the
// module that contains it. An address in no module changes nothing and raises no error; SelfTest
// then tells of it, unless an earlier Attach succeeded.
void Attach(const void* inside) {
    HMODULE module = nullptr;
    // The first flag makes the call read its argument as an address instead of a name. The second
    // leaves the module's reference count alone, so no FreeLibrary is owed.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(inside), &module) &&
        module != nullptr) {
        PatchImports(module);
        g_attached = true;
    }
}

// Tells whether a module was found, not whether any slot was patched: a module that imports none
// of the table's functions passes too.
std::string SelfTest() { return g_attached ? "" : "no module is attached to the probe"; }

}  // namespace seprobe
#endif
