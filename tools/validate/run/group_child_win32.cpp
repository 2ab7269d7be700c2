// What the system does for group_child.h on Windows: file sizes, the
// program's own path and temporary files through the wide functions, with
// every path converted by support/text/utf16.h. The child inherits the
// tool's environment.
#include <windows.h>

#include "support/text/utf16.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/validate/run/group_child.h"
#include "tools/validate/run/group_child_internal.h"

namespace validator {

namespace group_child {

namespace {

// The paths given here are the tool's own temporary files, made by
// MakeTempFile: one that is not UTF-8 names no file of the tool's.
bool Wide(const std::string& path, std::wstring* wide) {
    std::string why;
    return setext::Utf8ToWide(path, wide, &why);
}

// A path the system gave, as UTF-8; one that is not UTF-16 ends the command
// with `code`, its message naming `what`.
std::string Utf8(const wchar_t* wide, int code, const char* what) {
    std::string text, why;
    if (!setext::WideToUtf8(wide, &text, &why))
        throw toolkit::Failure(code, std::string("validate: ") + what + " is not valid UTF-16: " + why);
    return text;
}

}  // namespace

long long FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    std::wstring wide;
    if (!Wide(path, &wide) || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string MakeTempFile() {
    wchar_t dir[MAX_PATH + 1], path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"shv", 0, path) == 0)
        throw toolkit::Failure(toolkit::kExitOutput, "validate: cannot create a temporary file in the temporary folder");
    return Utf8(path, toolkit::kExitOutput, "the temporary file's path");
}

void RemoveFile(const std::string& path) {
    std::wstring wide;
    if (Wide(path, &wide)) DeleteFileW(wide.c_str());
}

std::vector<std::string> ChildEnvironment() { return {}; }

}  // namespace group_child

std::string SelfPath() {
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    path[n < sizeof path / sizeof path[0] ? n : 0] = L'\0';
    return group_child::Utf8(path, toolkit::kExitInternal, "the program's own path");
}

}  // namespace validator
