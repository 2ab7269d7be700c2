// printf-style formatting into a std::string: the findings of the checks.
#ifndef TOOLS_VALIDATE_CHECK_FORMAT_H
#define TOOLS_VALIDATE_CHECK_FORMAT_H

#include <cstddef>
#include <string>

namespace validator {

// At most kMaxFormatted - 1 characters; the rest is cut.
inline constexpr size_t kMaxFormatted = 1024;

std::string Fmt(const char* format, ...) __attribute__((format(
#if defined(_WIN32)
    gnu_printf,  // libstdc++ on mingw-w64 has its own C99 printf
#else
    printf,
#endif
    1, 2)));

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_FORMAT_H
