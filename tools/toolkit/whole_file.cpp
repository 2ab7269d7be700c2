/*
 * Reads a file in binary chunks of up to 4096 bytes into one string; a file that cannot be opened
 * gives the same "" as an empty one, so callers cannot tell them apart.
 */
#include "tools/toolkit/whole_file.h"

#include <cstdio>

#include "support/text/utf16.h"

namespace toolkit {

std::string ReadWholeFile(const std::string& path) {
    std::string text;
#if defined(_WIN32)
    std::wstring wide;
    std::string invalid;
    if (!setext::Utf8ToWide(path, &wide, &invalid)) return text;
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
