// The texts of a crash read from what a group's child printed
// (tools/validate/run/crash_text): the C++ runtime's terminate message (the
// last one, its what() without the runtime's spaces or a Windows line end)
// and a sanitizer's report.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/case_name.h"
#include "tools/validate/run/crash_text.h"

namespace {

using namespace validator;

// One row serves both readers: `output` is the child's whole output and `text` the exact result
// expected, an empty string where the output holds no complete crash text.
struct TextCase {
    const char* name;
    const char* output;
    const char* text;
};
// gtest finds this overload through the namespace of TextCase, so the two must stay together;
// without it a failed case prints the struct's raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// The type is what stands between the quotes, so 'int' without a what() line gives just "a C++
// exception of type int", while 'cut, with no closing quote, gives nothing.
const TextCase kTerminates[] = {
    {"type and what()",
     "noise\nterminate called after throwing an instance of 'std::out_of_range'\n"
     "  what():  vector::_M_range_check: __n (which is 5)\nAborted\n",
     "a C++ exception of type std::out_of_range (what(): vector::_M_range_check: __n (which is 5))"},
    {"a Windows line end", "terminate called after throwing an instance of 'std::bad_alloc'\r\n  what():  std::bad_alloc\r\n",
     "a C++ exception of type std::bad_alloc (what(): std::bad_alloc)"},
    {"the last of two",
     "terminate called after throwing an instance of 'std::logic_error'\n  what():  first\n"
     "terminate called after throwing an instance of 'std::runtime_error'\n  what():  second\n",
     "a C++ exception of type std::runtime_error (what(): second)"},
    {"no what()", "terminate called after throwing an instance of 'int'\n", "a C++ exception of type int"},
    {"a type cut short", "terminate called after throwing an instance of 'cut", ""},
    {"no terminate message", "Segmentation fault\n", ""},
};

class TerminateTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(TerminateTexts, AreReadFromWhatTheChildPrinted) {
    EXPECT_EQ(TerminateText(GetParam().output), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminateTexts, ::testing::ValuesIn(kTerminates), CaseNamed());

// A summary gives the text after "SUMMARY: " up to the line's end. A runtime error line is taken
// whole, without its \r, behind an "UndefinedBehaviorSanitizer: " prefix, also when no line break
// stands before or after it.
const TextCase kSanitizers[] = {
    {"a summary", "==1==ERROR: ...\nSUMMARY: AddressSanitizer: use-after-poison f.cpp:17 in P()\n==1==\n",
     "AddressSanitizer: use-after-poison f.cpp:17 in P()"},
    {"a runtime error line", "x\r\nf.cpp:3:9: runtime error: signed integer overflow\r\nmore\n",
     "UndefinedBehaviorSanitizer: f.cpp:3:9: runtime error: signed integer overflow"},
    {"a runtime error first of all", "f.cpp:3:9: runtime error: shift",
     "UndefinedBehaviorSanitizer: f.cpp:3:9: runtime error: shift"},
    {"nothing", "nothing to see\n", ""},
};

// A fixture apart from TerminateTexts, since gtest runs a table through every TEST_P of its
// fixture: with one shared, the terminate rows would go to SanitizerText too.
class SanitizerTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(SanitizerTexts, AreReadFromWhatTheChildPrinted) {
    EXPECT_EQ(SanitizerText(GetParam().output), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, SanitizerTexts, ::testing::ValuesIn(kSanitizers), CaseNamed());

}  // namespace
