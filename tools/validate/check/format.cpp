// printf-style formatting into a std::string.
#include "tools/validate/check/format.h"

#include <cstdarg>
#include <cstdio>

namespace validator {

std::string Fmt(const char* format, ...) {
    char buffer[kMaxFormatted];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

}  // namespace validator
