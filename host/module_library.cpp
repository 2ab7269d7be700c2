// Loading a module file (host/module_library.h): the size limit, the header
// check, dlopen or LoadLibrary, and the two exports.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // a file past 2 GiB is measured, not an error, on i386 too
#endif
#include "host/module_library.h"

#include "host/module_file_check.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace sehost {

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

// A file name in a message: quoted, control bytes as \xNN (a name with a
// line feed stays one line), cut after kPathBytes.
constexpr size_t kPathBytes = 1024;
std::string QuotedPath(const std::string& path) {
    std::string out = "'";
    const size_t shown = path.size() > kPathBytes ? kPathBytes : path.size();
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7F) {
            static const char kDigits[] = "0123456789ABCDEF";
            out += "\\x";
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        } else {
            out += path[i];
        }
    }
    if (shown < path.size()) return out + "...' (" + std::to_string(path.size()) + " bytes)";
    return out + "'";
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

// File names are UTF-8 everywhere; Windows takes them as UTF-16.
bool Wide(const std::string& path, std::wstring* wide) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                      nullptr, 0);
    if (n <= 0 && !path.empty()) return false;
    wide->assign(static_cast<size_t>(n), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), &(*wide)[0], n);
    return true;
}

bool MappedFile::Open(const std::string& path, std::string* why) {
    std::wstring wide;
    if (!Wide(path, &wide)) {
        *why = "the name is not valid UTF-8";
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

void* OpenLibrary(const std::string& path, std::string* why) {
    std::wstring wide;
    Wide(path, &wide);
    HMODULE h = LoadLibraryW(wide.c_str());
    if (h == nullptr) *why = SystemReason(GetLastError());
    return reinterpret_cast<void*>(h);
}
void* Symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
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

void* OpenLibrary(const std::string& path, std::string* why) {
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

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path, Error* error, std::string* message) {
    Error ignored_error;
    std::string ignored_message;
    if (error == nullptr) error = &ignored_error;
    if (message == nullptr) message = &ignored_message;

    // The loader trusts the file's headers: look at them first.
    std::string why;
    {
        MappedFile file;
        if (!file.Open(path, &why)) {
            *error = Error::CannotLoad;
            *message = "cannot load " + QuotedPath(path) + " as a module: " + why;
            return nullptr;
        }
        const ModuleFileCheck check = CheckModuleFile(file.data(), file.size());
        if (!check.ok) {
            *error = Error::BadFile;
            *message = QuotedPath(path) + " is not a module file: " + check.problem;
            return nullptr;
        }
    }

    void* handle = OpenLibrary(path, &why);
    if (handle == nullptr) {
        *error = Error::CannotLoad;
        *message = "cannot load " + QuotedPath(path) + " as a module: " + why;
        return nullptr;
    }
    std::unique_ptr<ModuleLibrary> lib(new ModuleLibrary);
    lib->handle_ = handle;
    lib->path_ = path;
    lib->api_.getModuleProperties = reinterpret_cast<SEGetModulePropertiesFn>(Symbol(handle, "getModuleProperties"));
    lib->api_.makeModule = reinterpret_cast<SEMakeModuleFn>(Symbol(handle, "makeModule"));
    const char* missing = lib->api_.getModuleProperties == nullptr ? "getModuleProperties"
                          : lib->api_.makeModule == nullptr        ? "makeModule"
                                                                   : nullptr;
    if (missing != nullptr) {
        *error = Error::MissingExport;
        *message = QuotedPath(path) + " is not a module: it does not export '" + missing + "'";
        return nullptr;
    }
    *error = Error::None;
    message->clear();
    return lib;
}

ModuleLibrary::~ModuleLibrary() {
    if (handle_ != nullptr) CloseLibrary(handle_);
}

void ModuleLibrary::Abandon() { handle_ = nullptr; }

}  // namespace sehost
