// Test helper: the names of a parameterised test's cases. A case is named in
// words ("cut at 4 KiB"); GoogleTest takes it as letters and digits
// ("CutAt4KiB"), so that each case runs alone:
//   host_tests --gtest_filter='*/CutAt4KiB'
// INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::ValuesIn(kCases), CaseNamed())
// names each case by its member `name` (or a case that is a text by the
// text); SpelledName names a case by the data it holds. A case struct
// prints as its name in GoogleTest's messages with
//   void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
#ifndef TESTS_SUPPORT_CASE_NAME_H
#define TESTS_SUPPORT_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

// The words as one name: each run of letters and digits is a word, its first
// letter in upper case; an apostrophe is part of its word, a minus before a
// number is "Minus", everything else only separates words.
inline std::string CaseName(const std::string& words) {
    std::string name;
    bool word_start = true;
    for (size_t i = 0; i < words.size(); ++i) {
        const char c = words[i];
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
        if (c == '\'') continue;  // "group's" is one word
        if (c == '-' && word_start && i + 1 < words.size() && words[i + 1] >= '0' && words[i + 1] <= '9') {
            name += "Minus";  // "-1" is not "1"
            continue;
        }
        if (!lower && !upper && !digit) {
            word_start = true;
            continue;
        }
        name += word_start && lower ? static_cast<char>(c - 'a' + 'A') : c;
        word_start = false;
    }
    return name;
}

// A case named by the data it holds (a text the code reads, a pair of
// numbers): every character spelled, so that no two texts share a name.
// Letters and digits stay as they are, a space is '_', other characters are
// words ("range 1,-4" -> "range_1CommaMinus4", "" -> "Empty"), characters
// beyond ASCII their code ("U00A0").
template <class Char>
std::string SpelledName(const std::basic_string<Char>& text) {
    std::string name;
    for (const Char ch : text) {
        const unsigned long c = static_cast<unsigned long>(static_cast<std::make_unsigned_t<Char>>(ch));
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name += static_cast<char>(c);
            continue;
        }
        switch (c) {
            case ' ': name += "_"; break;
            case ',': name += "Comma"; break;
            case '-': name += "Minus"; break;
            case '+': name += "Plus"; break;
            case '.': name += "Dot"; break;
            case '=': name += "Equals"; break;
            case '*': name += "Star"; break;
            case '?': name += "Query"; break;
            case '_': name += "Underscore"; break;
            case '\t': name += "Tab"; break;
            case '\n': name += "Lf"; break;
            case '\r': name += "Cr"; break;
            case '\v': name += "Vt"; break;
            case '\f': name += "Ff"; break;
            default: {
                static const char digits[] = "0123456789ABCDEF";
                std::string code;
                for (unsigned long v = c; v != 0 || code.size() < 4; v >>= 4) code.insert(code.begin(), digits[v & 15]);
                name += "U" + code;
            }
        }
    }
    return name.empty() ? "Empty" : name;
}
inline std::string SpelledName(const char* text) { return SpelledName(std::string(text)); }
inline std::string SpelledName(const wchar_t* text) { return SpelledName(std::wstring(text)); }

// The name generator of INSTANTIATE_TEST_SUITE_P for cases with a `name`,
// and for cases that are texts.
struct CaseNamed {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        if constexpr (std::is_convertible_v<Case, std::string>) {
            return CaseName(info.param);
        } else {
            return CaseName(info.param.name);
        }
    }
};

#endif  // TESTS_SUPPORT_CASE_NAME_H
