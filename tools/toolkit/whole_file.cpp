#include "tools/toolkit/whole_file.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace toolkit {

std::string ReadWholeFile(const std::string& path) {
    std::string text;
#if defined(_WIN32)
    const int units = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(units > 0 ? static_cast<size_t>(units) : 1, L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], units);
    FILE* f = _wfopen(wide.c_str(), L"rb");
#else
    FILE* f = std::fopen(path.c_str(), "rb");
#endif
    if (f == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

}  // namespace toolkit
