// How a group's child ended, named (tools/validate/run/group_child): a
// signal, an exception code of Windows, an exit before the child's report
// was complete.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/support/case_name.h"
#include "tools/validate/run/group_child.h"

namespace {

using namespace validator;

// `signalled` decides which number counts: `signal` when true, `code` when false; the rows leave
// the other at 0.
struct EndCase {
    const char* name;
    bool signalled;
    int signal;
    unsigned long code;
    const char* text;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// 0xC0000135 is shown as an exception in hex though it has no name here, while 3 is a plain
// decimal exit code. Exit code 0 is no success either, as the report was still incomplete.
const EndCase kEnds[] = {
    {"SIGSEGV", true, SIGSEGV, 0, "SIGSEGV (signal 11)"},
    {"a signal without a name", true, 77, 0, "signal 77"},
    {"an access violation", false, 0, 0xC0000005ul, "exception 0xC0000005 (access violation)"},
    {"a stack overflow", false, 0, 0xC00000FDul, "exception 0xC00000FD (stack overflow)"},
    {"an exception without a name", false, 0, 0xC0000135ul, "exception 0xC0000135"},
    {"exit code 3", false, 0, 3, "exit code 3 before its report was complete"},
    {"exit code 0", false, 0, 0, "exit code 0 before its report was complete"},
};

class HowAChildEnded : public ::testing::TestWithParam<EndCase> {};

// The ChildEnd is filled by hand and no process is started, so the rows with Windows codes run on
// other platforms too.
TEST_P(HowAChildEnded, IsNamed) {
    ChildEnd end;
    end.signalled = GetParam().signalled;
    end.signal = GetParam().signal;
    end.exit_code = GetParam().code;
    EXPECT_EQ(EndText(end), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, HowAChildEnded, ::testing::ValuesIn(kEnds), CaseNamed());

// SIGABRT's number is the platform's.
TEST(ChildEnd, SigabrtIsNamed) {
    ChildEnd abort;
    abort.signalled = true;
    abort.signal = SIGABRT;
    // Built from the macro, as SIGABRT is 6 on Linux but 22 on Windows; a literal in kEnds would
    // fit only one.
    EXPECT_EQ(EndText(abort), "SIGABRT (signal " + std::to_string(SIGABRT) + ")");
}

}  // namespace
