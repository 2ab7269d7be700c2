// support/text/utf16.h: valid text converts both ways and back; invalid
// input is refused, the output left as it was, the reason naming where.
#include "support/text/utf16.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using setext::Utf16ToUtf8;
using setext::Utf8ToUtf16;

// One text in both encodings, each the expected result of converting the other. The fields are
// string objects rather than plain pointers because they carry a length, so a row can hold a zero
// unit.
struct Valid {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// The rows sit on the borders where the encoded length changes: U+FFFF is the last code point in
// one UTF-16 unit, U+10000 the first that needs a surrogate pair. For U+1F3B5, taking off 0x10000
// leaves 0xF3B5, whose top ten bits give 0xD83C and low ten 0xDFB5. The literal before "dulo" is
// split because a hex escape would swallow the d as another digit.
const Valid kValid[] = {
    {"empty", "", u""},
    {"ascii", "polar.sem", u"polar.sem"},
    {"nul_inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"two_byte", "m\xC3\xB3" "dulo", u"m\u00F3dulo"},
    {"three_byte", "\xE6\xA8\xA1\xE5\x9D\x97", u"\u6A21\u5757"},
    {"last_bmp", "\xEF\xBF\xBF", u"\uFFFF"},
    {"first_non_bmp", "\xF0\x90\x80\x80", u"\U00010000"},
    {"emoji", "x\xF0\x9F\x8E\xB5y", u"x\U0001F3B5y"},
    {"last_code_point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Valid;
// a failure then shows the row's name instead of a dump of its bytes.
void PrintTo(const Valid& c, std::ostream* os) { *os << c.name; }

class Utf16Valid : public testing::TestWithParam<Valid> {};

TEST_P(Utf16Valid, ConvertsBothWays) {
    const Valid& c = GetParam();
    // Starting from old text shows that a conversion replaces the output instead of appending; the
    // empty row must clear it.
    std::u16string utf16 = u"old";
    std::string why;
    ASSERT_TRUE(Utf8ToUtf16(c.utf8, &utf16, &why)) << why;
    EXPECT_EQ(utf16, c.utf16);
    std::string utf8 = "old";
    ASSERT_TRUE(Utf16ToUtf8(c.utf16, &utf8, &why)) << why;
    EXPECT_EQ(utf8, c.utf8);
    EXPECT_EQ(why, "");
#if defined(_WIN32)
    std::wstring wide;
    ASSERT_TRUE(setext::Utf8ToWide(c.utf8, &wide, &why)) << why;
    // wchar_t is 16 bits on Windows, so copying unit by unit keeps surrogate pairs intact.
    EXPECT_EQ(wide, std::wstring(c.utf16.begin(), c.utf16.end()));
    ASSERT_TRUE(setext::WideToUtf8(wide, &utf8, &why)) << why;
    EXPECT_EQ(utf8, c.utf8);
#endif
}

// The row's name becomes part of the test's name, so it must be unique in its table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Text, Utf16Valid, testing::ValuesIn(kValid),
                         [](const testing::TestParamInfo<Valid>& info) { return std::string(info.param.name); });

struct InvalidUtf8 {
    const char* name;
    std::string utf8;
    const char* why;
};

// The reason names the byte where the bad sequence starts, not where it breaks: in cut_by_ascii
// that is the lead at 0, not the letter at 1. C0 AF would decode to 0x2F, a slash that fits one
// byte, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000, one past the last code
// point.
const InvalidUtf8 kInvalidUtf8[] = {
    {"stray_continuation", "ab\x80", "byte 2 (0x80) is no part of a well-formed UTF-8 sequence"},
    {"latin1_byte", "caf\xE9", "byte 3 (0xe9) is no part of a well-formed UTF-8 sequence"},
    {"cut_at_end", "x\xE2\x99", "byte 1 (0xe2) is no part of a well-formed UTF-8 sequence"},
    {"cut_by_ascii", "\xC3" "a", "byte 0 (0xc3) is no part of a well-formed UTF-8 sequence"},
    {"overlong_slash", "\xC0\xAF", "byte 0 (0xc0) is no part of a well-formed UTF-8 sequence"},
    {"overlong_three_byte", "\xE0\x80\xAF", "byte 0 (0xe0) is no part of a well-formed UTF-8 sequence"},
    {"encoded_surrogate", "ok\xED\xA0\x80", "byte 2 (0xed) is no part of a well-formed UTF-8 sequence"},
    {"above_last_code_point", "\xF4\x90\x80\x80", "byte 0 (0xf4) is no part of a well-formed UTF-8 sequence"},
    {"lead_f5", "\xF5\x80\x80\x80", "byte 0 (0xf5) is no part of a well-formed UTF-8 sequence"},
    {"byte_ff", "\xFF", "byte 0 (0xff) is no part of a well-formed UTF-8 sequence"},
};

void PrintTo(const InvalidUtf8& c, std::ostream* os) { *os << c.name; }

class Utf8Refused : public testing::TestWithParam<InvalidUtf8> {};

TEST_P(Utf8Refused, NamesTheByteAndLeavesTheOutput) {
    const InvalidUtf8& c = GetParam();
    std::u16string utf16 = u"old";
    std::string why;
    EXPECT_FALSE(Utf8ToUtf16(c.utf8, &utf16, &why));
    EXPECT_EQ(utf16, u"old");
    EXPECT_EQ(why, c.why);
#if defined(_WIN32)
    std::wstring wide = L"old";
    EXPECT_FALSE(setext::Utf8ToWide(c.utf8, &wide, &why));
    EXPECT_EQ(wide, L"old");
#endif
}

INSTANTIATE_TEST_SUITE_P(Text, Utf8Refused, testing::ValuesIn(kInvalidUtf8),
                         [](const testing::TestParamInfo<InvalidUtf8>& info) { return std::string(info.param.name); });

struct InvalidUtf16 {
    const char* name;
    std::u16string utf16;
    const char* why;
};

const InvalidUtf16 kInvalidUtf16[] = {
    {"lone_high_at_end", std::u16string{u'a', char16_t(0xD83D)}, "unit 1 (0xd83d) is a lone surrogate"},
    {"lone_high_before_text", std::u16string{char16_t(0xD800), u'b'}, "unit 0 (0xd800) is a lone surrogate"},
    {"lone_low", std::u16string{u'a', u'b', char16_t(0xDC00)}, "unit 2 (0xdc00) is a lone surrogate"},
    {"swapped_pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "unit 0 (0xde00) is a lone surrogate"},
    {"two_highs", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
     "unit 0 (0xd83d) is a lone surrogate"},
};

void PrintTo(const InvalidUtf16& c, std::ostream* os) { *os << c.name; }

class Utf16Refused : public testing::TestWithParam<InvalidUtf16> {};

TEST_P(Utf16Refused, NamesTheUnitAndLeavesTheOutput) {
    const InvalidUtf16& c = GetParam();
    // A non-empty start value tells an untouched output from one that was cleared or partly
    // written, as lone_low has two good units before the bad one.
    std::string utf8 = "old";
    std::string why;
    EXPECT_FALSE(Utf16ToUtf8(c.utf16, &utf8, &why));
    EXPECT_EQ(utf8, "old");
    EXPECT_EQ(why, c.why);
}

INSTANTIATE_TEST_SUITE_P(Text, Utf16Refused, testing::ValuesIn(kInvalidUtf16),
                         [](const testing::TestParamInfo<InvalidUtf16>& info) { return std::string(info.param.name); });

}  // namespace
