// UTF-8 <-> UTF-16, the one conversion of the project: texts (file names,
// command lines, environment entries) are UTF-8 everywhere, and Windows
// takes and gives them as UTF-16.
//
// Policy: invalid input is refused, never changed. A UTF-8 text with a byte
// that is no part of a well-formed sequence (a stray continuation byte, a
// cut sequence, an overlong form, an encoded surrogate, a code point above
// U+10FFFF) and a UTF-16 text with a lone surrogate are not converted: the
// conversion returns false and says where and why, and the caller reports
// that with the path or text it was given ("the name ... is not valid UTF-8:
// byte 3 (0xff) is no part of a well-formed UTF-8 sequence"). Nothing is
// replaced with U+FFFD and nothing is dropped. An empty text converts to an
// empty text. A NUL inside the text is a character like any other.
#ifndef SUPPORT_TEXT_UTF16_H
#define SUPPORT_TEXT_UTF16_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace setext {

// The length (1 to 4 bytes) of the well-formed UTF-8 sequence at text[at]
// and its code point, or 0 when the bytes there are not one.
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t* code_point);

// `utf8` as UTF-16 in *utf16; false (and *utf16 unchanged) when `utf8` is
// not valid UTF-8, with the reason in *why.
bool Utf8ToUtf16(std::string_view utf8, std::u16string* utf16, std::string* why);

// `utf16` as UTF-8 in *utf8; false (and *utf8 unchanged) when `utf16` holds
// a lone surrogate, with the reason in *why.
bool Utf16ToUtf8(std::u16string_view utf16, std::string* utf8, std::string* why);

#if defined(_WIN32)
// The same for the system's wide texts (wchar_t is a UTF-16 unit on Windows).
bool Utf8ToWide(std::string_view utf8, std::wstring* wide, std::string* why);
bool WideToUtf8(std::wstring_view wide, std::string* utf8, std::string* why);
#endif

}  // namespace setext

#endif  // SUPPORT_TEXT_UTF16_H
