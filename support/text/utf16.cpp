/*
 * Converts text between UTF-8 and UTF-16 one code point at a time. Towards UTF-16, DecodeUtf8
 * checks and measures each sequence and ToUtf16 writes one unit or a surrogate pair; the other
 * way, ToUtf8 joins pairs and AppendUtf8 writes the bytes. Both templates build the result in a
 * local string and swap it into the caller's only after the last character, which is what leaves
 * the target untouched on failure. The public functions only choose the unit type.
 */
#include "support/text/utf16.h"

#include <cstdio>

namespace setext {

namespace {

constexpr uint32_t kFirstSurrogate = 0xD800;   // high surrogates: 0xD800..0xDBFF
constexpr uint32_t kFirstLowSurrogate = 0xDC00;  // low surrogates: 0xDC00..0xDFFF
constexpr uint32_t kAfterSurrogates = 0xE000;
constexpr uint32_t kFirstSupplementary = 0x10000;
constexpr uint32_t kLastCodePoint = 0x10FFFF;

// `digits` is a minimum width, padded with zeros: Hex(0xa, 2) gives "0x0a".
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, static_cast<unsigned>(value));
    return text;
}

// Does not check `cp`; ToUtf8 has already joined or refused surrogates. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void AppendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < kFirstSupplementary) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Unit: a 16-bit code unit type (char16_t; wchar_t on Windows).
template <class Unit>
bool ToUtf16(std::string_view utf8, std::basic_string<Unit>* utf16, std::string* why) {
    static_assert(sizeof(Unit) == 2, "UTF-16 units are 16 bits");
    std::basic_string<Unit> out;
    // Enough for any input: no sequence yields more units than it has bytes (four bytes give two
    // units).
    out.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        uint32_t cp = 0;
        const size_t length = DecodeUtf8(utf8, at, &cp);
        if (length == 0) {
            *why = "byte " + std::to_string(at) + " (" + Hex(static_cast<unsigned char>(utf8[at]), 2) +
                   ") is no part of a well-formed UTF-8 sequence";
            return false;
        }
        if (cp < kFirstSupplementary) {
            out += static_cast<Unit>(cp);
        } else {
            // The 20 bits above 0x10000 are split in two tens: U+1F600 leaves 0xF600, so the units
            // are 0xD83D and 0xDE00.
            out += static_cast<Unit>(kFirstSurrogate + ((cp - kFirstSupplementary) >> 10));
            out += static_cast<Unit>(kFirstLowSurrogate + ((cp - kFirstSupplementary) & 0x3FF));
        }
        at += length;
    }
    utf16->swap(out);
    return true;
}

template <class Unit>
bool ToUtf8(std::basic_string_view<Unit> utf16, std::string* utf8, std::string* why) {
    static_assert(sizeof(Unit) == 2, "UTF-16 units are 16 bits");
    std::string out;
    out.reserve(utf16.size());
    for (size_t at = 0; at < utf16.size(); ++at) {
        uint32_t cp = static_cast<uint16_t>(utf16[at]);
        if (cp >= kFirstSurrogate && cp < kAfterSurrogates) {
            // The bounds test comes before the reads of the next unit, so a high surrogate at the
            // very end counts as lone. A low surrogate with no high one before it fails the first
            // test.
            const bool pair = cp < kFirstLowSurrogate && at + 1 < utf16.size() &&
                              static_cast<uint16_t>(utf16[at + 1]) >= kFirstLowSurrogate &&
                              static_cast<uint16_t>(utf16[at + 1]) < kAfterSurrogates;
            if (!pair) {
                *why = "unit " + std::to_string(at) + " (" + Hex(cp, 4) + ") is a lone surrogate";
                return false;
            }
            cp = kFirstSupplementary + ((cp - kFirstSurrogate) << 10) +
                 (static_cast<uint16_t>(utf16[at + 1]) - kFirstLowSurrogate);
            // Steps over the low half; the loop's own increment steps over the high one.
            ++at;
        }
        AppendUtf8(cp, out);
    }
    utf8->swap(out);
    return true;
}

}  // namespace

// `at` must be below text.size(), since the lead byte is read unchecked. *code_point is written
// only on success.
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t* code_point) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        *code_point = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t cp = 0, least = 0;
    // C0 and C1 could only start overlong forms, and F5 upwards only code points above 0x10FFFF,
    // so they are refused as leads.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, cp = lead & 0x1Fu, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, cp = lead & 0x0Fu, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, cp = lead & 0x07u, least = kFirstSupplementary;
    else return 0;
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[at + i]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // Catches what the lead byte alone cannot: E0 80 80 gives 0, below `least`; ED A0 80 gives the
    // surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (cp < least || cp > kLastCodePoint || (cp >= kFirstSurrogate && cp < kAfterSurrogates)) return 0;
    *code_point = cp;
    return length;
}

bool Utf8ToUtf16(std::string_view utf8, std::u16string* utf16, std::string* why) {
    return ToUtf16(utf8, utf16, why);
}

bool Utf16ToUtf8(std::u16string_view utf16, std::string* utf8, std::string* why) {
    return ToUtf8(utf16, utf8, why);
}

#if defined(_WIN32)
bool Utf8ToWide(std::string_view utf8, std::wstring* wide, std::string* why) { return ToUtf16(utf8, wide, why); }

bool WideToUtf8(std::wstring_view wide, std::string* utf8, std::string* why) { return ToUtf8(wide, utf8, why); }
#endif

}  // namespace setext
