// The files of os_file.h on Windows: a HANDLE, ReadFile and WriteFile at an
// offset (an OVERLAPPED), names as UTF-16.
#include <windows.h>

#include "support/text/utf16.h"
#include "tools/toolkit/os_file.h"

namespace toolkit {

namespace {

// Converts a UTF-8 name for the wide system calls. *why is filled on failure alone, with what the
// converter reported appended.
bool WideName(const std::string& path, std::wstring* wide, std::string* why) {
    std::string invalid;
    if (setext::Utf8ToWide(path, wide, &invalid)) return true;
    *why = "the name is not valid UTF-8: " + invalid;
    return false;
}

std::string SystemText(DWORD code) {
    char text[512];
    // Inserts are ignored because no arguments are passed for the placeholders some system
    // messages contain. If there is no text for the code, n is 0 and the number alone is reported.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= ' ') --n;
    // The loop above has cut the line break that system messages end with, so the text fits inside
    // the brackets; with n at 0 the brackets are left out.
    return "Windows error " + std::to_string(code) + (n > 0 ? " (" + std::string(text, n) + ")" : "");
}

bool HandleIdentity(HANDLE h, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info) == 0) return false;
    identity->volume = info.dwVolumeSerialNumber;
    // The index comes in two 32-bit halves. The high one is widened before the shift, since
    // shifting a 32-bit value by 32 is undefined: high 1 and low 2 give 0x100000002.
    identity->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// Splits a 64-bit offset into the two halves an OVERLAPPED carries: 0x100000010 becomes Offset
// 0x10 and OffsetHigh 1. The event stays null, so a wait for the operation uses the file handle
// itself.
OVERLAPPED At(uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace

bool IdentityOf(const std::string& path, FileIdentity* identity) {
    std::wstring wide;
    std::string why;
    if (!WideName(path, &wide, &why)) return false;
    // No access asked: a file open elsewhere, or a directory, still answers.
    const HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The type is checked first, so a device or pipe name answers false. HandleIdentity fills
    // *identity only once the system has answered.
    const bool ok = GetFileType(h) == FILE_TYPE_DISK && HandleIdentity(h, identity);
    CloseHandle(h);
    return ok;
}

OsFile::~OsFile() { Close(); }

void OsFile::Close() noexcept {
    // Null means no handle here, while CreateFileW reports failure as INVALID_HANDLE_VALUE. Both
    // open methods test for that before they store the handle, so it does not reach this call.
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

bool OsFile::OpenForReading(const std::string& path, std::string* why) {
    std::wstring wide;
    if (!WideName(path, &wide, why)) return false;
    // A directory is looked for first because CreateFileW without backup semantics refuses one
    // with a plain access error, which would hide the reason. If the attributes cannot be read,
    // the open below reports why.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *why = "it is a directory";
        return false;
    }
    // Overlapped: opening a pipe or a device this way does not wait for it.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = SystemText(GetLastError());
        return false;
    }
    // The handle is stored before the checks so that Close can release it when one of them refuses
    // the file.
    handle_ = h;
    LARGE_INTEGER size{};
    if (GetFileType(h) != FILE_TYPE_DISK) {
        *why = "it is not a regular file";
    } else if (!HandleIdentity(h, &identity_) || GetFileSizeEx(h, &size) == 0) {
        *why = SystemText(GetLastError());
    } else {
        regular_ = true;
        size_ = static_cast<uint64_t>(size.QuadPart);
        return true;
    }
    Close();
    return false;
}

bool OsFile::Create(const std::string& path, std::string* why) {
    std::wstring wide;
    if (!WideName(path, &wide, why)) return false;
    // CREATE_ALWAYS empties a file that exists. Others may open it for reading meanwhile, but not
    // for writing. Without FILE_FLAG_OVERLAPPED the handle is synchronous, so WriteFile returns
    // with the write finished and WriteAt needs no wait, unlike ReadAt.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = SystemText(GetLastError());
        return false;
    }
    handle_ = h;
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_CHAR) {
        // A character device counts as not regular, which makes WriteAt leave out the offset.
        regular_ = type == FILE_TYPE_DISK;
        if (regular_) HandleIdentity(h, &identity_);
        return true;
    }
    *why = type == FILE_TYPE_PIPE ? "it is a pipe, and a WAV file's header is written last"
                                  : "it is neither a regular file nor a character device";
    Close();
    return false;
}

int64_t OsFile::ReadAt(void* data, size_t bytes, uint64_t offset) {
    const HANDLE h = static_cast<HANDLE>(handle_);
    // The system uses this record until the read completes, so it must stay in place until
    // GetOverlappedResult has returned.
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB. A larger request comes
    // back short, and the caller goes on from there.
    const DWORD asked = bytes > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes);
    // The handle is overlapped: a read may be pending, and is waited for.
    if (ReadFile(h, data, asked, nullptr, &at) == 0) {
        const DWORD code = GetLastError();
        // A read that starts at or past the end is reported as an error by the system; for the
        // caller it is the ordinary answer 0.
        if (code == ERROR_HANDLE_EOF) return 0;
        if (code != ERROR_IO_PENDING) {
            error_ = code;
            return -1;
        }
    }
    // TRUE waits for a pending read. A read that finished at once also passes here, as this call
    // supplies the byte count for both cases; that is why ReadFile is given null for it.
    if (GetOverlappedResult(h, &at, &got, TRUE) == 0) {
        const DWORD code = GetLastError();
        // The end of the file can also show up only when the pending read completes, so it is
        // tested a second time.
        if (code == ERROR_HANDLE_EOF) return 0;
        error_ = code;
        return -1;
    }
    return static_cast<int64_t>(got);
}

bool OsFile::WriteAt(const void* data, size_t bytes, uint64_t offset) noexcept {
    const HANDLE h = static_cast<HANDLE>(handle_);
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        // The count is cut to 1 GiB to fit a DWORD, and the loop carries on with the rest: 3 GiB
        // takes three full writes.
        const DWORD part = bytes > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes);
        DWORD put = 0;
        OVERLAPPED at = At(offset);
        // With an OVERLAPPED the write lands at the given offset; with null a device takes the
        // bytes in order.
        if (WriteFile(h, p, part, &put, regular_ ? &at : nullptr) == 0) {
            error_ = GetLastError();
            return false;
        }
        // A success that wrote nothing would repeat without end, so it is turned into an error,
        // with a code set here because the system gave none.
        if (put == 0) {
            error_ = ERROR_DISK_FULL;
            return false;
        }
        p += put;
        bytes -= put;
        offset += put;
    }
    return true;
}

std::string OsFile::LastError() const { return SystemText(error_); }

}  // namespace toolkit
