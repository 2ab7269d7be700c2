// Test helper: the names of a parameterised test's cases. A case is named in
// words ("cut at 4 KiB"); GoogleTest takes it as letters and digits
// ("CutAt4KiB"), so that each case runs alone:
//   host_tests --gtest_filter='*/CutAt4KiB'
// INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::ValuesIn(kCases), CaseNamed())
// names each case by its member `name` (or a case that is a text by the
// text), and a case struct prints as its name in GoogleTest's messages with
//   void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
#ifndef TESTS_SUPPORT_CASE_NAME_H
#define TESTS_SUPPORT_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

// The words as one name: each run of letters and digits is a word, its first
// letter in upper case; everything else only separates words.
inline std::string CaseName(const std::string& words) {
    std::string name;
    bool word_start = true;
    for (const char c : words) {
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
        if (!lower && !upper && !digit) {
            word_start = true;
            continue;
        }
        name += word_start && lower ? static_cast<char>(c - 'a' + 'A') : c;
        word_start = false;
    }
    return name;
}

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
