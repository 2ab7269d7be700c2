// UTF-8 as the reports write it: file names are UTF-8 on every leg, texts at
// the module boundary are 8-bit with no declared encoding. A well-formed
// sequence stands for its code point; a byte from 0x80 up outside one is
// read as Latin-1 (U+0080..U+00FF), so every report is valid whatever the
// bytes.
#ifndef TOOLS_TOOLKIT_UTF8_H
#define TOOLS_TOOLKIT_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/text/utf16.h"

namespace toolkit {

// The length of the well-formed UTF-8 sequence at text[at] (2 to 4 bytes)
// and its code point, or 0 when the bytes there are not one (an ASCII byte,
// overlong forms, surrogates and code points above U+10FFFF are not). What
// is well formed, support/text/utf16.h says.
inline size_t Utf8Sequence(std::string_view text, size_t at, uint32_t* code_point) {
    if (static_cast<unsigned char>(text[at]) < 0x80) return 0;
    return setext::DecodeUtf8(text, at, code_point);
}

// Appends a byte from 0x80 up that is no part of a sequence, as UTF-8 of
// its Latin-1 code point.
inline void AppendLatin1Byte(unsigned char c, std::string& out) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_UTF8_H
