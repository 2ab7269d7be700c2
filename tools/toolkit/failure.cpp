/*
 * Builds the quoted form of a value for messages, bounded by the bytes taken from it.
 */
#include "tools/toolkit/failure.h"

#include <cstdio>

#include "tools/toolkit/control_bytes.h"

namespace toolkit {

std::string QuotedCut(const std::string& text, size_t limit) {
    std::string out = "'";
    const size_t shown = text.size() > limit ? limit : text.size();
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (IsControlByte(c)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    // With the limit at 60, a 61-byte text ends in "...' (61 bytes)"; an escaped byte counts once
    // though it prints four characters.
    if (shown < text.size()) out += "...' (" + std::to_string(text.size()) + " bytes)";
    else out += "'";
    return out;
}

}  // namespace toolkit
