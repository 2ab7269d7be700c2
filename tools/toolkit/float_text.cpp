/*
 * Formats a float into a caller's buffer, or into a string built from that buffer.
 */
#include "tools/toolkit/float_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace toolkit {

char* FloatChars(float v, char* out) {
    const char* special = std::isnan(v) ? (std::signbit(v) ? "-nan" : "nan") : std::isinf(v) ? (v < 0 ? "-inf" : "inf")
                                                                                           : nullptr;
    if (special != nullptr) {
        const size_t n = std::strlen(special);
        std::memcpy(out, special, n);
        return out + n;
    }
    // Without a precision, to_chars picks the shortest round-trip form: 0.1f gives "0.1". No
    // terminator is written, so callers need the returned end.
    return std::to_chars(out, out + kFloatChars, v).ptr;
}

std::string FloatText(float v) {
    char buf[kFloatChars];
    return std::string(buf, FloatChars(v, buf));
}

}  // namespace toolkit
