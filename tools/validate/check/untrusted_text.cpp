// Reading a module's text page by page, never past readable memory.
#include "tools/validate/check/untrusted_text.h"

#include <cstdint>
#include <cstring>

#include "tools/validate/check/format.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace validator {

namespace {

// A page is readable as a whole or not at all: the smallest page of every leg.
constexpr size_t kPage = 4096;

// Copies what can be read of [p, p + n) into `to`; answers the bytes read
// from the start (fewer than n where the memory ends or cannot be read).
size_t ReadMemory(const void* p, void* to, size_t n) {
#if defined(_WIN32)
    // The callers read within one page. (ReadProcessMemory cannot be asked:
    // under Wine it reads pages that the process itself may not.)
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(p, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT) return 0;
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if ((info.Protect & readable) == 0 || (info.Protect & PAGE_GUARD) != 0) return 0;
    std::memcpy(to, p, n);
    return n;
#else
    struct iovec local = {to, n};
    struct iovec remote = {const_cast<void*>(p), n};
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return got < 0 ? 0 : static_cast<size_t>(got);
#endif
}

}  // namespace

UntrustedText ReadUntrustedText(const char* p, size_t max) {
    UntrustedText t;
    if (p == nullptr) {
        t.null = true;
        return t;
    }
    char chunk[kPage];
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    while (t.text.size() < max) {
        size_t want = kPage - (at % kPage);
        if (want > max - t.text.size()) want = max - t.text.size();
        const size_t got = ReadMemory(reinterpret_cast<const void*>(at), chunk, want);
        const void* nul = std::memchr(chunk, '\0', got);
        if (nul != nullptr) {
            t.text.append(chunk, static_cast<const char*>(nul) - chunk);
            return t;
        }
        t.text.append(chunk, got);
        if (got < want) {
            t.unreadable = true;
            return t;
        }
        at += want;
    }
    t.too_long = true;
    return t;
}

std::string UntrustedText::Problem(const std::string& what, size_t max) const {
    if (null) return what + " is null";
    if (unreadable)
        return Fmt("%s runs into memory that cannot be read after %zu bytes, with no NUL", what.c_str(),
                   text.size());
    if (too_long) return Fmt("%s has no NUL within %zu bytes", what.c_str(), max);
    return "";
}

}  // namespace validator
