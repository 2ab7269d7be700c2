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

namespace toolkit {

// The length of the well-formed UTF-8 sequence at text[at] (2 to 4 bytes)
// and its code point, or 0 when the bytes there are not one (overlong forms,
// surrogates and code points above U+10FFFF are not).
inline size_t Utf8Sequence(std::string_view text, size_t at, uint32_t* code_point) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    uint32_t cp = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, cp = lead & 0x1Fu, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, cp = lead & 0x0Fu, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, cp = lead & 0x07u, least = 0x10000;
    else return 0;
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[at + i]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *code_point = cp;
    return length;
}

// Appends a byte from 0x80 up that is no part of a sequence, as UTF-8 of
// its Latin-1 code point.
inline void AppendLatin1Byte(unsigned char c, std::string& out) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_UTF8_H
