// Loading a module file (host/module_library.h): the size limit, the header
// check, dlopen or LoadLibrary, and the two exports.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // a file past 2 GiB is measured, not an error, on i386 too
#endif
#include "host/module_library.h"

#include <utility>
#include <vector>

#include "host/fp_env.h"
#include "host/module_file_check.h"
#include "host/sanitizer_needs.h"

#if defined(_WIN32)
#include <windows.h>

#include "support/text/utf16.h"
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace standin {

namespace {

// No module file comes near this; a bigger file is refused before it is read.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;
// A loader's or the system's message is cut to this many bytes.
constexpr size_t kReasonBytes = 300;

// A message of the loader or the system as one line of text: line breaks
// and tabs become spaces, other control bytes "?", runs of spaces one, and
// it is cut to kReasonBytes.
std::string OneLine(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (space) {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += c < 0x20 || c == 0x7F ? '?' : ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.size() > kReasonBytes) out = out.substr(0, kReasonBytes) + "...";
    return out.empty() ? "no reason given" : out;
}

// The first `shown` bytes of a name from outside (a file name, a name
// read from the file) with control bytes as \xNN: one line whatever it holds.
std::string Escaped(const std::string& name, size_t shown) {
    std::string out;
    for (size_t i = 0; i < shown && i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) {
            static const char kDigits[] = "0123456789ABCDEF";
            out += "\\x";
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        } else {
            out += name[i];
        }
    }
    return out;
}

// A file name in a message: quoted, control bytes as \xNN (a name with a
// line feed stays one line), cut after kPathBytes.
constexpr size_t kPathBytes = 1024;
std::string QuotedPath(const std::string& path) {
    if (path.size() > kPathBytes)
        return "'" + Escaped(path, kPathBytes) + "...' (" + std::to_string(path.size()) + " bytes)";
    return "'" + Escaped(path, path.size()) + "'";
}

// The function name of a C++ name as the Itanium ABI mangles it (which GCC
// and mingw-w64 use): "_Z19getModulePropertiesiPv" and
// "_ZN2se10makeModuleEiiPvl" name getModuleProperties and makeModule; "" for
// another name.
std::string CxxFunctionName(const std::string& symbol) {
    if (symbol.compare(0, 2, "_Z") != 0) return "";
    size_t at = 2;
    const bool nested = at < symbol.size() && symbol[at] == 'N';
    if (nested) {
        ++at;
        while (at < symbol.size() && (symbol[at] == 'r' || symbol[at] == 'V' || symbol[at] == 'K')) ++at;
    }
    std::string name;
    while (at < symbol.size() && symbol[at] >= '0' && symbol[at] <= '9') {
        size_t length = 0;
        while (at < symbol.size() && symbol[at] >= '0' && symbol[at] <= '9' && length <= symbol.size())
            length = length * 10 + static_cast<size_t>(symbol[at++] - '0');
        if (length == 0 || length > symbol.size() - at) return "";
        name = symbol.substr(at, length);
        at += length;
        if (!nested) break;
    }
    return name;
}

// "it does not export 'makeModule'", and when the file exports a C++ name
// for an entry point, the hint that it was compiled without C linkage.
std::string MissingEntryPoints(const std::vector<const char*>& missing, const std::vector<std::string>& exports) {
    constexpr size_t kNameShown = 256;  // bytes of an exported name shown
    std::string text = "it does not export";
    for (size_t i = 0; i < missing.size(); ++i) text += std::string(i > 0 ? " or '" : " '") + missing[i] + "'";
    std::vector<std::string> names, entries;  // each entry once, however many names it has
    for (const char* entry : missing)
        for (const std::string& symbol : exports)
            if (CxxFunctionName(symbol) == entry) {
                names.push_back(symbol.size() > kNameShown ? Escaped(symbol, kNameShown) + "..."
                                                           : Escaped(symbol, symbol.size()));
                if (entries.empty() || entries.back() != entry) entries.push_back(entry);
            }
    if (names.empty()) return text;
    const auto joined = [](const std::vector<std::string>& list) {
        std::string out;
        for (size_t i = 0; i < list.size(); ++i)
            out += (i == 0 ? "" : i + 1 == list.size() ? " and " : ", ") + list[i];
        return out;
    };
    return text + "; it exports " + joined(names) + (names.size() == 1 ? ", a C++ name for " : ", C++ names for ") +
           joined(entries) + ": declare the entry points extern \"C\"";
}

// The module file, mapped for reading: the header check touches only the
// pages that the headers it follows name, never the whole file.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool Open(const std::string& path, std::string* why);
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
#if defined(_WIN32)
    HANDLE file_ = INVALID_HANDLE_VALUE, mapping_ = nullptr;
#endif
};

#if defined(_WIN32)
std::string SystemReason(DWORD code) {
    std::string why = "Windows error " + std::to_string(code);
    char text[256] = {};
    // A message the system has no text for is left at its number.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    const std::string reason = n > 0 ? OneLine(std::string(text, n)) : "";
    if (!reason.empty() && reason != "no reason given" && reason.find("%1") == std::string::npos)
        why += " (" + reason + ")";
    return why;
}

bool MappedFile::Open(const std::string& path, std::string* why) {
    std::wstring wide;
    std::string invalid;
    if (!setext::Utf8ToWide(path, &wide, &invalid)) {
        *why = "the name is not valid UTF-8: " + invalid;
        return false;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *why = "it is a directory";
        return false;
    }
    // Overlapped: opening a pipe or a device this way does not wait for it.
    file_ = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        *why = SystemReason(GetLastError());
        return false;
    }
    if (GetFileType(file_) != FILE_TYPE_DISK) {
        *why = "it is not a regular file";
        return false;
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file_, &size) == 0) {
        *why = SystemReason(GetLastError());
        return false;
    }
    if (static_cast<uint64_t>(size.QuadPart) > kMaxFileBytes) {
        *why = "it has " + std::to_string(size.QuadPart) + " bytes, more than a module file can have";
        return false;
    }
    size_ = static_cast<size_t>(size.QuadPart);
    if (size_ == 0) return true;
    mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_ != nullptr) data_ = static_cast<const uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
    if (data_ == nullptr) {
        *why = "cannot read it: " + SystemReason(GetLastError());
        return false;
    }
    return true;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

// "a", "a and b", "a, b and c": names read from the file, control bytes as
// \xNN, each cut after kDllNameBytes.
constexpr size_t kDllNameBytes = 260;
std::string NameList(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + Escaped(names[i], kDllNameBytes) +
               (names[i].size() > kDllNameBytes ? "..." : "");
    return out;
}

// The DLLs of `imports` that the loader cannot find: neither loaded already
// nor on the search path it takes for a module's imports.
std::vector<std::string> MissingDlls(const std::vector<std::string>& imports) {
    std::vector<std::string> missing;
    for (const std::string& name : imports) {
        std::wstring wide;
        std::string invalid;  // a name that is not UTF-8 is no file the loader looked for
        if (!setext::Utf8ToWide(name, &wide, &invalid) || GetModuleHandleW(wide.c_str()) != nullptr) continue;
        if (HMODULE h = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
            FreeLibrary(h);
            continue;
        }
        missing.push_back(name);
    }
    return missing;
}

// `imports`: the DLLs the file imports, to name those that cannot be found
// when the loader answers only "module not found".
void* OpenLibrary(const std::string& path, const std::vector<std::string>& imports, std::string* why) {
    std::wstring wide;
    if (!setext::Utf8ToWide(path, &wide, why)) {
        *why = "the name is not valid UTF-8: " + *why;
        return nullptr;
    }
    HMODULE h = LoadLibraryW(wide.c_str());
    if (h == nullptr) {
        const DWORD code = GetLastError();
        const std::vector<std::string> missing = code == ERROR_MOD_NOT_FOUND ? MissingDlls(imports) : std::vector<std::string>();
        if (missing.empty()) *why = SystemReason(code);
        else
            *why = "it imports " + NameList(missing) + ", which cannot be found (Windows error " + std::to_string(code) +
                   ")";
    }
    return reinterpret_cast<void*>(h);
}
void* Symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
// A fault in DLL_PROCESS_DETACH may be swallowed by the loader: seen first,
// it goes to the program's unhandled-exception filter and then ends the
// process with its code, as an unhandled one would.
LONG WINAPI EndAtFault(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (code < 0xC0000000ul) return EXCEPTION_CONTINUE_SEARCH;
    const LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(filter);
    // A filter that resumes the thread (the module guard reports from a
    // function of its own) has it resumed.
    if (filter != nullptr && filter(info) == EXCEPTION_CONTINUE_EXECUTION) return EXCEPTION_CONTINUE_EXECUTION;
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;
}
void CloseLibrary(void* handle) {
    void* watch = AddVectoredExceptionHandler(0, &EndAtFault);  // after the lent-memory handler
    FreeLibrary(static_cast<HMODULE>(handle));
    if (watch != nullptr) RemoveVectoredExceptionHandler(watch);
}
#else
bool MappedFile::Open(const std::string& path, std::string* why) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok) *why = std::strerror(errno);
    if (ok && S_ISDIR(st.st_mode)) {
        *why = "it is a directory";
        ok = false;
    } else if (ok && !S_ISREG(st.st_mode)) {
        *why = "it is not a regular file";
        ok = false;
    } else if (ok && static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        *why = "it has " + std::to_string(st.st_size) + " bytes, more than a module file can have";
        ok = false;
    } else if (ok && st.st_size == 0) {
        // A file of the system (under /proc, /sys) says 0 and still has bytes.
        char byte = 0;
        if (read(fd, &byte, 1) == 1) {
            *why = "it is not a regular file (its size says 0 bytes, yet it can be read: a file of the system)";
            ok = false;
        }
    }
    if (ok && st.st_size > 0) {
        size_ = static_cast<size_t>(st.st_size);
        void* map = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            *why = std::string("cannot read it: ") + std::strerror(errno);
            ok = false;
        } else {
            data_ = static_cast<const uint8_t*>(map);
        }
    }
    close(fd);
    return ok;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), size_);
}

void* OpenLibrary(const std::string& path, const std::vector<std::string>&, std::string* why) {
    // A bare name would be searched on the library path; a module is a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* e = dlerror();
        *why = OneLine(e ? e : "unknown error");
    }
    return h;
}
void* Symbol(void* handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace

bool ReadModuleFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* why) {
    MappedFile file;
    if (!file.Open(path, why)) return false;
    bytes->assign(file.data(), file.data() + file.size());
    return true;
}

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path, Error* error, std::string* message) {
    Error ignored_error;
    std::string ignored_message;
    if (error == nullptr) error = &ignored_error;
    if (message == nullptr) message = &ignored_message;

    // The loader trusts the file's headers: look at them first.
    std::string why;
    // On win32 the DLLs it imports name what is missing when the loader
    // cannot find one; the names it exports, what it exports instead of an
    // entry point.
    std::vector<std::string> imports, exports;
    {
        MappedFile file;
        if (!file.Open(path, &why)) {
            *error = Error::CannotLoad;
            *message = "cannot load " + QuotedPath(path) + " as a module: " + why;
            return nullptr;
        }
        ModuleFileLinks links = ReadModuleFileLinks(file.data(), file.size());
        const ModuleFileCheck check = links.check;
        imports = std::move(links.imports);
        exports = std::move(links.exports);
        if (!check.ok) {
            *error = Error::BadFile;
            *message = QuotedPath(path) + " is not a module file: " + check.problem;
            return nullptr;
        }
        // A sanitizer's runtime, loaded with the module, would end this process.
        const std::string sanitizer = ProgramIsSanitized() ? "" : SanitizerNeeds(file.data(), file.size());
        if (!sanitizer.empty()) {
            *error = Error::BadFile;
            *message = QuotedPath(path) + " was built with a sanitizer (" + sanitizer +
                       "), this program without: the sanitizer's runtime would end it as the file loads; use a "
                       "program built with the same sanitizers (the native leg) or build the module without them";
            return nullptr;
        }
    }

    const FpEnvWatch fp;
    void* handle = OpenLibrary(path, imports, &why);
    const std::string fp_change = fp.Changed();
    if (handle == nullptr) {
        *error = Error::CannotLoad;
        *message = "cannot load " + QuotedPath(path) + " as a module: " + why;
        return nullptr;
    }
    std::unique_ptr<ModuleLibrary> lib(new ModuleLibrary);
    lib->handle_ = handle;
    lib->path_ = path;
    lib->fp_change_at_load_ = fp_change;
    lib->api_.getModuleProperties =
        reinterpret_cast<SEGetModulePropertiesFn>(Symbol(handle, kEntryPoints[kGetModuleProperties]));
    lib->api_.makeModule = reinterpret_cast<SEMakeModuleFn>(Symbol(handle, kEntryPoints[kMakeModule]));
    std::vector<const char*> missing;
    if (lib->api_.getModuleProperties == nullptr) missing.push_back(kEntryPoints[kGetModuleProperties]);
    if (lib->api_.makeModule == nullptr) missing.push_back(kEntryPoints[kMakeModule]);
    if (!missing.empty()) {
        *error = Error::MissingExport;
        *message = QuotedPath(path) + " is not a module: " + MissingEntryPoints(missing, exports);
        return nullptr;
    }
    *error = Error::None;
    message->clear();
    return lib;
}

ModuleLibrary::~ModuleLibrary() { Unload(); }

std::string ModuleLibrary::Unload() {
    if (handle_ == nullptr) return std::string();
    void* handle = handle_;
    handle_ = nullptr;
    api_ = ModuleApi();
    const FpEnvWatch fp;
    CloseLibrary(handle);
    return fp.Changed();
}

void ModuleLibrary::Abandon() { handle_ = nullptr; }

}  // namespace standin
