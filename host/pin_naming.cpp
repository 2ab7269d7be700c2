/*
 * Builds the text that names a pin in messages: a quoted, printable and shortened name followed by
 * its kind and index, or the index first when there is no name.
 */
#include "host/pin_naming.h"

#include <cstdio>
#include <cstring>

#include "se_sdk2/se_abi.h"

namespace standin {

std::string PinNamed(const char* name, int32_t direction, int32_t datatype, PinIndex kind, int32_t index) {
    std::string what = datatype == DT_FSAMPLE ? "audio " : "";
    what += direction == DR_IN ? "input" : direction == DR_OUT ? "output" : "pin of direction " + std::to_string(direction);
    const std::string at = (kind == PinIndex::Dsp ? "DSP pin " : "pin ") + std::to_string(index);
    if (name == nullptr || name[0] == '\0') return at + " (" + what + ", no name)";
    std::string shown = "\"";
    const size_t length = std::strlen(name);
    for (size_t k = 0; k < length && k < kPinNameShown; ++k) {
        // Unsigned, because a byte of 0x80 or more would be negative in a signed char and pass for
        // a control byte; this way UTF-8 text is kept.
        const unsigned char c = static_cast<unsigned char>(name[k]);
        if (c < 0x20 || c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    shown += length > kPinNameShown ? "...\"" : "\"";
    return shown + " (" + what + ", " + at + ")";
}

}  // namespace standin
