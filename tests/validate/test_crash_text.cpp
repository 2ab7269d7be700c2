// The texts of a crash read from what a group's child printed
// (tools/validate/run/crash_text): the C++ runtime's terminate message and a
// sanitizer's report.
#include <gtest/gtest.h>

#include <string>

#include "tools/validate/run/crash_text.h"

namespace {

using namespace validator;

TEST(CrashText, IsReadFromWhatTheChildPrinted) {
    EXPECT_EQ(TerminateText("noise\nterminate called after throwing an instance of 'std::out_of_range'\n"
                            "  what():  vector::_M_range_check: __n (which is 5)\nAborted\n"),
              "a C++ exception of type std::out_of_range (what(): vector::_M_range_check: __n (which is 5))");
    EXPECT_EQ(TerminateText("terminate called after throwing an instance of 'int'\n"), "a C++ exception of type int");
    EXPECT_EQ(TerminateText("terminate called after throwing an instance of 'cut"), "");
    EXPECT_EQ(TerminateText("Segmentation fault\n"), "");

    EXPECT_EQ(SanitizerText("==1==ERROR: ...\nSUMMARY: AddressSanitizer: use-after-poison f.cpp:17 in P()\n==1==\n"),
              "AddressSanitizer: use-after-poison f.cpp:17 in P()");
    EXPECT_EQ(SanitizerText("x\r\nf.cpp:3:9: runtime error: signed integer overflow\r\nmore\n"),
              "UndefinedBehaviorSanitizer: f.cpp:3:9: runtime error: signed integer overflow");
    EXPECT_EQ(SanitizerText("f.cpp:3:9: runtime error: shift"), "UndefinedBehaviorSanitizer: f.cpp:3:9: runtime error: shift");
    EXPECT_EQ(SanitizerText("nothing to see\n"), "");
}

}  // namespace
