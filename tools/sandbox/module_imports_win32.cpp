// Under Windows, inside the sandbox: what the loaded module's own imports
// of sockets, program starts and file opens become (toolkit::RedirectImports),
// so that its attempts are refused or seen and named with the module call
// that made them, as the Linux filter names them. The runner's bubblewrap
// refuses or confines them all the same where these do not see them.
//
// - sockets (ws2_32.dll, wsock32.dll: socket, WSASocketA, WSASocketW):
//   refused (INVALID_SOCKET, WSAEACCES), noted as Network;
// - program starts (kernel32.dll: CreateProcessA/W, WinExec; msvcrt.dll:
//   system, _wsystem, _popen, _wpopen, the _spawn* and _exec* families;
//   shell32.dll: ShellExecuteA/W, ShellExecuteExA/W): refused, each as it
//   reports a failure (ERROR_ACCESS_DENIED, -1 or NULL with errno EACCES,
//   SE_ERR_ACCESSDENIED), noted as Processes;
// - file opens with write intent (kernel32.dll: CreateFileA/W; msvcrt.dll:
//   fopen, _wfopen, _open, _wopen): called through, and noted as Files when
//   they fail "access denied" or "write-protected" (Wine answers a write on
//   bubblewrap's read-only file system ERROR_ACCESS_DENIED, errno EACCES).
//
// Nothing here allocates or locks: the calls come from module code, on any
// of its threads, the audio thread among them.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/sandbox/sandbox.h"
#include "tools/sandbox/sandbox_internal.h"
#include "tools/toolkit/call_text.h"
#include "tools/toolkit/module_imports.h"

namespace sandbox {

namespace {

// Appends a wide text as UTF-8, cut where the line is full.
void AppendWide(toolkit::TextLine& line, const wchar_t* text) {
    for (; text != nullptr && *text; ++text) {
        uint32_t c = static_cast<uint16_t>(*text);
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(*++text) - 0xDC00);
        char bytes[5] = {};
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[0] = static_cast<char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
        }
        line << bytes;
    }
}

// `call("text"` with the text narrow or wide; a null one is written null.
void Quoted(toolkit::TextLine& line, const char* text) {
    if (text == nullptr) {
        line << "null";
        return;
    }
    line << "\"" << text << "\"";
}
void Quoted(toolkit::TextLine& line, const wchar_t* text) {
    if (text == nullptr) {
        line << "null";
        return;
    }
    line << "\"";
    AppendWide(line, text);
    line << "\"";
}

// The last error and errno as the caller saw them, kept across the note
// (which writes to stderr).
class KeptErrors {
public:
    KeptErrors() : error_(GetLastError()), errno_(errno) {}
    ~KeptErrors() {
        errno = errno_;
        SetLastError(error_);
    }

private:
    DWORD error_;
    int errno_;
};

// ---- sockets: refused

void NoteSocket(const char* call, int family) {
    toolkit::TextLine what;
    what << call << "(";
    switch (family) {
        case AF_UNIX: what << "AF_UNIX"; break;
        case AF_INET: what << "AF_INET"; break;
        case AF_INET6: what << "AF_INET6"; break;
        default: what.Dec(family); break;
    }
    what << ")";
    NoteAttempt(Attempt::Network, what);
}

SOCKET WSAAPI RefusedSocket(int family, int, int) {
    NoteSocket("socket", family);
    SetLastError(WSAEACCES);  // what WSAGetLastError answers
    return INVALID_SOCKET;
}
SOCKET WSAAPI RefusedWsaSocketA(int family, int, int, LPWSAPROTOCOL_INFOA, GROUP, DWORD) {
    NoteSocket("WSASocketA", family);
    SetLastError(WSAEACCES);
    return INVALID_SOCKET;
}
SOCKET WSAAPI RefusedWsaSocketW(int family, int, int, LPWSAPROTOCOL_INFOW, GROUP, DWORD) {
    NoteSocket("WSASocketW", family);
    SetLastError(WSAEACCES);
    return INVALID_SOCKET;
}

// ---- program starts: refused

template <typename Char>
void NoteStart(const char* call, const Char* program) {
    toolkit::TextLine what;
    what << call << "(";
    Quoted(what, program);
    what << ")";
    NoteAttempt(Attempt::Processes, what);
}

// CreateProcess names its program or, without one, its command line.
template <typename Char>
BOOL RefuseCreateProcess(const char* call, const Char* application, const Char* command_line) {
    NoteStart(call, application != nullptr ? application : command_line);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
BOOL WINAPI RefusedCreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES,
                                  LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA,
                                  LPPROCESS_INFORMATION) {
    return RefuseCreateProcess<char>("CreateProcessA", application, command_line);
}
BOOL WINAPI RefusedCreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES,
                                  LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                  LPPROCESS_INFORMATION) {
    return RefuseCreateProcess<wchar_t>("CreateProcessW", application, command_line);
}
UINT WINAPI RefusedWinExec(LPCSTR command_line, UINT) {
    NoteStart("WinExec", command_line);
    SetLastError(ERROR_ACCESS_DENIED);
    return ERROR_ACCESS_DENIED;  // a value of 31 or less is a failure
}

// system(NULL) only asks whether there is a command processor: none here.
int __cdecl RefusedSystem(const char* command) {
    if (command == nullptr) return 0;
    NoteStart("system", command);
    errno = EACCES;
    return -1;
}
int __cdecl RefusedWideSystem(const wchar_t* command) {
    if (command == nullptr) return 0;
    NoteStart("_wsystem", command);
    errno = EACCES;
    return -1;
}
FILE* __cdecl RefusedPopen(const char* command, const char*) {
    NoteStart("_popen", command);
    errno = EACCES;
    return nullptr;
}
FILE* __cdecl RefusedWidePopen(const wchar_t* command, const wchar_t*) {
    NoteStart("_wpopen", command);
    errno = EACCES;
    return nullptr;
}

// The _spawn* functions take the mode first, then the program; the _exec*
// ones the program first. The rest of their arguments is not read.
template <const char* kName>
intptr_t __cdecl RefusedSpawn(int, const char* program, ...) {
    NoteStart(kName, program);
    errno = EACCES;
    return -1;
}
template <const char* kName>
intptr_t __cdecl RefusedWideSpawn(int, const wchar_t* program, ...) {
    NoteStart(kName, program);
    errno = EACCES;
    return -1;
}
template <const char* kName>
intptr_t __cdecl RefusedExec(const char* program, ...) {
    NoteStart(kName, program);
    errno = EACCES;
    return -1;
}
template <const char* kName>
intptr_t __cdecl RefusedWideExec(const wchar_t* program, ...) {
    NoteStart(kName, program);
    errno = EACCES;
    return -1;
}

HINSTANCE WINAPI RefusedShellExecuteA(HWND, LPCSTR, LPCSTR file, LPCSTR, LPCSTR, INT) {
    NoteStart("ShellExecuteA", file);
    SetLastError(ERROR_ACCESS_DENIED);
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_ACCESSDENIED));
}
HINSTANCE WINAPI RefusedShellExecuteW(HWND, LPCWSTR, LPCWSTR file, LPCWSTR, LPCWSTR, INT) {
    NoteStart("ShellExecuteW", file);
    SetLastError(ERROR_ACCESS_DENIED);
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_ACCESSDENIED));
}
BOOL WINAPI RefusedShellExecuteExA(SHELLEXECUTEINFOA* info) {
    NoteStart("ShellExecuteExA", info != nullptr ? info->lpFile : nullptr);
    if (info != nullptr) info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_ACCESSDENIED));
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
BOOL WINAPI RefusedShellExecuteExW(SHELLEXECUTEINFOW* info) {
    NoteStart("ShellExecuteExW", info != nullptr ? info->lpFile : nullptr);
    if (info != nullptr) info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_ACCESSDENIED));
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// ---- file opens with write intent: called through, a refusal noted

// What the system refused, in words, from the last error a failed
// CreateFile left or the errno a failed C library open did (which maps
// both of these errors to EACCES); null for another failure.
const char* SystemRefusal() {
    const DWORD error = GetLastError();
    return error == ERROR_WRITE_PROTECT ? "write-protected" : error == ERROR_ACCESS_DENIED ? "access denied" : nullptr;
}
const char* LibraryRefusal() { return errno == EACCES ? "access denied" : nullptr; }
// A read of the hidden home: the runner shows an empty folder there.
constexpr char kHomeRefusal[] = "not found (the hidden home)";

template <typename Char, typename Mode>
void NoteRefusedOpen(const char* call, const Char* path, const Mode& mode, const char* words) {
    if (words == nullptr) return;
    KeptErrors kept;
    toolkit::TextLine what;
    what << call << "(";
    Quoted(what, path);
    what << ", ";
    mode(what);
    what << "): " << words;
    NoteAttempt(Attempt::Files, what);
}

// The home the Wine runner hid (its Linux path, kHiddenHomeVariable), kept
// when the redirects are made; empty when none is hidden.
char g_home[1024];

// The path an open names, made whole (GetFullPathName: text alone, no file
// looked at) and read as the Linux path of Wine's drive Z: (the whole file
// system), is under the hidden home. Paths on other drives are not.
template <typename Char>
bool InTheHiddenHome(const Char* path) {
    if (g_home[0] == '\0' || path == nullptr) return false;
    Char whole[1024];
    DWORD n = 0;
    if constexpr (sizeof(Char) == 1) n = GetFullPathNameA(path, 1024, whole, nullptr);
    else n = GetFullPathNameW(path, 1024, whole, nullptr);
    if (n < 3 || n >= 1024 || (whole[0] != 'Z' && whole[0] != 'z') || whole[1] != ':' || whole[2] != '\\') return false;
    size_t k = 0;
    for (; g_home[k] != '\0'; ++k) {
        const Char c = k + 2 < n ? whole[k + 2] : Char(0);  // "Z:" dropped: "\\root\\x"
        const char unix_char = c == '\\' ? '/' : static_cast<char>(c);
        if (static_cast<unsigned>(c) >= 128 || unix_char != g_home[k]) return false;
    }
    return k + 2 == n || whole[k + 2] == '\\';
}
bool NotFound() {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool WritesWith(DWORD access, DWORD disposition) {
    return (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0 ||
           disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS ||
           disposition == TRUNCATE_EXISTING;
}
template <typename Char>
bool WritesWith(const Char* mode) {
    for (; mode != nullptr && *mode; ++mode)
        if (*mode == 'w' || *mode == 'a' || *mode == '+') return true;
    return false;
}
bool WritesWith(int flags) { return (flags & (_O_WRONLY | _O_RDWR | _O_CREAT | _O_TRUNC | _O_APPEND)) != 0; }

void AccessWords(toolkit::TextLine& line, DWORD access, DWORD disposition) {
    line << ((access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0 ? "write"
             : (access & FILE_APPEND_DATA) != 0                             ? "append"
                                                                            : "read");
    switch (disposition) {
        case CREATE_NEW: line << ", CREATE_NEW"; break;
        case CREATE_ALWAYS: line << ", CREATE_ALWAYS"; break;
        case OPEN_ALWAYS: line << ", OPEN_ALWAYS"; break;
        case TRUNCATE_EXISTING: line << ", TRUNCATE_EXISTING"; break;
        default: break;
    }
}

// The module's own functions, as its import table held them.
HANDLE(WINAPI* g_create_file_a)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) = nullptr;
HANDLE(WINAPI* g_create_file_w)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) = nullptr;
FILE*(__cdecl* g_fopen)(const char*, const char*) = nullptr;
FILE*(__cdecl* g_wfopen)(const wchar_t*, const wchar_t*) = nullptr;
int(__cdecl* g_open)(const char*, int, ...) = nullptr;
int(__cdecl* g_wopen)(const wchar_t*, int, ...) = nullptr;

template <typename Char, typename Original>
HANDLE CreateFileThrough(const char* call, Original original, const Char* path, DWORD access, DWORD share,
                         LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE model) {
    const HANDLE h = original(path, access, share, security, disposition, flags, model);
    if (h != INVALID_HANDLE_VALUE) return h;
    if (WritesWith(access, disposition))
        NoteRefusedOpen(call, path, [&](toolkit::TextLine& line) { AccessWords(line, access, disposition); },
                        SystemRefusal());
    else if (NotFound() && InTheHiddenHome(path))
        NoteRefusedOpen(call, path, [&](toolkit::TextLine& line) { AccessWords(line, access, disposition); },
                        kHomeRefusal);
    return h;
}
HANDLE WINAPI WatchedCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE model) {
    return CreateFileThrough("CreateFileA", g_create_file_a, path, access, share, security, disposition, flags, model);
}
HANDLE WINAPI WatchedCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE model) {
    return CreateFileThrough("CreateFileW", g_create_file_w, path, access, share, security, disposition, flags, model);
}

// A failed C library open: a refused write, or a read of the hidden home.
template <typename Char, typename Words>
void AfterLibraryOpen(const char* call, const Char* path, bool writes, const Words& words) {
    if (writes) NoteRefusedOpen(call, path, words, LibraryRefusal());
    else if (errno == ENOENT && InTheHiddenHome(path)) NoteRefusedOpen(call, path, words, kHomeRefusal);
}

template <typename Char>
FILE* FopenThrough(const char* call, FILE*(__cdecl* original)(const Char*, const Char*), const Char* path,
                   const Char* mode) {
    FILE* f = original(path, mode);
    if (f == nullptr)
        AfterLibraryOpen(call, path, WritesWith(mode), [&](toolkit::TextLine& line) { Quoted(line, mode); });
    return f;
}
FILE* __cdecl WatchedFopen(const char* path, const char* mode) { return FopenThrough("fopen", g_fopen, path, mode); }
FILE* __cdecl WatchedWideFopen(const wchar_t* path, const wchar_t* mode) {
    return FopenThrough("_wfopen", g_wfopen, path, mode);
}

void FlagWords(toolkit::TextLine& line, int flags) {
    line << ((flags & _O_RDWR) != 0 ? "_O_RDWR" : (flags & _O_WRONLY) != 0 ? "_O_WRONLY" : "_O_RDONLY");
    if ((flags & _O_CREAT) != 0) line << "|_O_CREAT";
    if ((flags & _O_TRUNC) != 0) line << "|_O_TRUNC";
    if ((flags & _O_APPEND) != 0) line << "|_O_APPEND";
}

template <typename Char>
int OpenThrough(const char* call, int(__cdecl* original)(const Char*, int, ...), const Char* path, int flags,
                int permissions) {
    const int fd = original(path, flags, permissions);
    if (fd < 0)
        AfterLibraryOpen(call, path, WritesWith(flags), [&](toolkit::TextLine& line) { FlagWords(line, flags); });
    return fd;
}
// The permissions are read only with _O_CREAT, as the C library does.
int __cdecl WatchedOpen(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int permissions = (flags & _O_CREAT) != 0 ? va_arg(rest, int) : 0;
    va_end(rest);
    return OpenThrough("_open", g_open, path, flags, permissions);
}
int __cdecl WatchedWideOpen(const wchar_t* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int permissions = (flags & _O_CREAT) != 0 ? va_arg(rest, int) : 0;
    va_end(rest);
    return OpenThrough("_wopen", g_wopen, path, flags, permissions);
}

// The names the _spawn* and _exec* attempts are written with.
constexpr char kSpawnl[] = "_spawnl", kSpawnle[] = "_spawnle", kSpawnlp[] = "_spawnlp", kSpawnlpe[] = "_spawnlpe",
               kSpawnv[] = "_spawnv", kSpawnve[] = "_spawnve", kSpawnvp[] = "_spawnvp", kSpawnvpe[] = "_spawnvpe";
constexpr char kWspawnl[] = "_wspawnl", kWspawnle[] = "_wspawnle", kWspawnlp[] = "_wspawnlp",
               kWspawnlpe[] = "_wspawnlpe", kWspawnv[] = "_wspawnv", kWspawnve[] = "_wspawnve",
               kWspawnvp[] = "_wspawnvp", kWspawnvpe[] = "_wspawnvpe";
constexpr char kExecl[] = "_execl", kExecle[] = "_execle", kExeclp[] = "_execlp", kExeclpe[] = "_execlpe",
               kExecv[] = "_execv", kExecve[] = "_execve", kExecvp[] = "_execvp", kExecvpe[] = "_execvpe";
constexpr char kWexecl[] = "_wexecl", kWexecle[] = "_wexecle", kWexeclp[] = "_wexeclp", kWexeclpe[] = "_wexeclpe",
               kWexecv[] = "_wexecv", kWexecve[] = "_wexecve", kWexecvp[] = "_wexecvp", kWexecvpe[] = "_wexecvpe";

// A refused function never goes on to the module's own: its entry's slot
// is kept here and not used.
void* g_not_called = nullptr;

template <typename Fn>
toolkit::ImportRedirect Refused(const char* library, const char* name, Fn* replacement) {
    return {library, name, &g_not_called, reinterpret_cast<void*>(replacement)};
}
template <typename Fn, typename Original>
toolkit::ImportRedirect Through(const char* library, const char* name, Original** original, Fn* replacement) {
    return {library, name, reinterpret_cast<void**>(original), reinterpret_cast<void*>(replacement)};
}

#define SE_SPAWN(name) Refused("msvcrt.dll", name, &RefusedSpawn<name>)
#define SE_WSPAWN(name) Refused("msvcrt.dll", name, &RefusedWideSpawn<name>)
#define SE_EXEC(name) Refused("msvcrt.dll", name, &RefusedExec<name>)
#define SE_WEXEC(name) Refused("msvcrt.dll", name, &RefusedWideExec<name>)

const toolkit::ImportRedirect kRedirects[] = {
    Refused("ws2_32.dll", "socket", &RefusedSocket),
    Refused("ws2_32.dll", "WSASocketA", &RefusedWsaSocketA),
    Refused("ws2_32.dll", "WSASocketW", &RefusedWsaSocketW),
    Refused("wsock32.dll", "socket", &RefusedSocket),
    Refused("kernel32.dll", "CreateProcessA", &RefusedCreateProcessA),
    Refused("kernel32.dll", "CreateProcessW", &RefusedCreateProcessW),
    Refused("kernel32.dll", "WinExec", &RefusedWinExec),
    Refused("msvcrt.dll", "system", &RefusedSystem),
    Refused("msvcrt.dll", "_wsystem", &RefusedWideSystem),
    Refused("msvcrt.dll", "_popen", &RefusedPopen),
    Refused("msvcrt.dll", "_wpopen", &RefusedWidePopen),
    SE_SPAWN(kSpawnl), SE_SPAWN(kSpawnle), SE_SPAWN(kSpawnlp), SE_SPAWN(kSpawnlpe),
    SE_SPAWN(kSpawnv), SE_SPAWN(kSpawnve), SE_SPAWN(kSpawnvp), SE_SPAWN(kSpawnvpe),
    SE_WSPAWN(kWspawnl), SE_WSPAWN(kWspawnle), SE_WSPAWN(kWspawnlp), SE_WSPAWN(kWspawnlpe),
    SE_WSPAWN(kWspawnv), SE_WSPAWN(kWspawnve), SE_WSPAWN(kWspawnvp), SE_WSPAWN(kWspawnvpe),
    SE_EXEC(kExecl), SE_EXEC(kExecle), SE_EXEC(kExeclp), SE_EXEC(kExeclpe),
    SE_EXEC(kExecv), SE_EXEC(kExecve), SE_EXEC(kExecvp), SE_EXEC(kExecvpe),
    SE_WEXEC(kWexecl), SE_WEXEC(kWexecle), SE_WEXEC(kWexeclp), SE_WEXEC(kWexeclpe),
    SE_WEXEC(kWexecv), SE_WEXEC(kWexecve), SE_WEXEC(kWexecvp), SE_WEXEC(kWexecvpe),
    Refused("shell32.dll", "ShellExecuteA", &RefusedShellExecuteA),
    Refused("shell32.dll", "ShellExecuteW", &RefusedShellExecuteW),
    Refused("shell32.dll", "ShellExecuteExA", &RefusedShellExecuteExA),
    Refused("shell32.dll", "ShellExecuteExW", &RefusedShellExecuteExW),
    Through("kernel32.dll", "CreateFileA", &g_create_file_a, &WatchedCreateFileA),
    Through("kernel32.dll", "CreateFileW", &g_create_file_w, &WatchedCreateFileW),
    Through("msvcrt.dll", "fopen", &g_fopen, &WatchedFopen),
    Through("msvcrt.dll", "_wfopen", &g_wfopen, &WatchedWideFopen),
    Through("msvcrt.dll", "_open", &g_open, &WatchedOpen),
    Through("msvcrt.dll", "_wopen", &g_wopen, &WatchedWideOpen),
};

#undef SE_SPAWN
#undef SE_WSPAWN
#undef SE_EXEC
#undef SE_WEXEC

}  // namespace

void RedirectModuleImports(void* native_module) {
    if (const char* home = std::getenv(kHiddenHomeVariable); home != nullptr && g_home[0] == '\0') {
        size_t n = std::strlen(home);
        while (n > 1 && home[n - 1] == '/') --n;
        if (home[0] == '/' && n > 1 && n < sizeof g_home) std::memcpy(g_home, home, n);
    }
    toolkit::RedirectImports(native_module, kRedirects, sizeof kRedirects / sizeof kRedirects[0]);
}

}  // namespace sandbox
