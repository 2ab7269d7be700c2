// printf-style formatting into a std::string.
#include "tools/validate/format.h"

#include <cstdarg>
#include <cstdio>

namespace semtool::validate {

std::string Fmt(const char* format, ...) {
    char buffer[kMaxFormatted];
    va_list args;
    va_start(args, format);
    // Writes at most the buffer's size, the ending zero included, so longer text is cut and never
    // overruns.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

}  // namespace semtool::validate
