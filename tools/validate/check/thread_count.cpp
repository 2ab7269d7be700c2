// Counting this process's threads (tools/validate/check/thread_count.h).
#include "tools/validate/check/thread_count.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first.
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

namespace validator {

int CountThreads() {
#if defined(_WIN32)
    // The thread snapshot covers the whole system whatever process ID is passed, so the loop has
    // to compare each entry's owner with this process.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry;
    // Thread32First fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    CloseHandle(snapshot);
    return count;
#else
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    int count = 0;
    // Each thread has one entry named by its number; skipping "." and ".." makes a single-threaded
    // process count 1.
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
#endif
}

}  // namespace validator
