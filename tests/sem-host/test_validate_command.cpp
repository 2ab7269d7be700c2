// sem-host validate end to end, as the tool runs it: colour in the text
// report only when asked for, an in-process crash's exit code, and a signal
// that ends the tool while a group's child hangs. (The rules on the fixture
// modules are tests/validate/.)
#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.h"
#include "tests/support/sem_host_run.h"

namespace {

using semtool_test::FixtureFile;
using semtool_test::ModuleFile;
using semtool_test::SemHost;
using semtool_test::ToolRun;

// Colour for the verdicts of validate's text report only when asked for or
// on a terminal (here stdout is a pipe).
TEST(ValidateCommand, ColoursVerdictsWhenAsked) {
    const std::string m = ModuleFile();
    const ToolRun plain = SemHost({"validate", m, "--only", "descriptor.*"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out.find('\033'), std::string::npos) << plain.out;
    const ToolRun always = SemHost({"validate", m, "--only", "descriptor.*", "--color=always"});
    ASSERT_EQ(always.code, 0) << always.err;
    EXPECT_NE(always.out.find("  \033[32mpass\033[0m     descriptor.texts\n"), std::string::npos) << always.out;
    const ToolRun bare = SemHost({"validate", m, "--only", "descriptor.*", "--color"});
    EXPECT_NE(bare.out.find('\033'), std::string::npos) << bare.out;
    const ToolRun never = SemHost({"validate", m, "--only", "descriptor.*", "--color=never", "--json"});
    EXPECT_EQ(never.out.find('\033'), std::string::npos) << never.out;
}

// validate --in-process: a crash of module code is exit code 4 in every leg
// (a signal, an unhandled exception, or the sanitizer's report), with a
// line that names the rule.
TEST(ValidateCommand, AnInProcessCrashIsExitCode4) {
    const ToolRun run = SemHost({"validate", FixtureFile("fx_gui_crash"), "--in-process", "--only", "gui.*"});
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_NE(run.err.find("sem-host: validate --in-process: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" in rule gui."), std::string::npos) << run.err;
}

#if !defined(_WIN32)
using semtool_test::InShell;

// validate runs each group of rules in a child with two temporary files; a
// signal while a child hangs in module code. SIGTERM: the tool ends its
// child, removes its files and ends by the signal (128 + 15). SIGKILL leaves
// it no time for either: the child still dies with it (a killed process's
// files stay).
struct SignalCase {
    const char* name;
    const char* signal;
    const char* out;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

const SignalCase kSignals[] = {
    {"SIGTERM", "TERM", "status 143\n"},
    {"SIGKILL", "KILL", "status 137\n"},
};

class ValidateEndedBy : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ValidateEndedBy, ASignalLeavesNoChildAndNoTemporaryFile) {
    const SignalCase& c = GetParam();
    const std::string folder = semtool_test::MakeScratchDirectory(semtool_test::ScratchFile("tmp"));
    const ToolRun run = InShell(
        "export TMPDIR=\"$1\"\n"
        "\"$0\" validate \"$2\" --timeout 60 >/dev/null 2>&1 &\n"
        "pid=$!\n"
        // The child that hangs: the exceptions group's, whose first DSP
        // call never returns (the load group's child before it ends).
        "child=\n"
        "while [ -z \"$child\" ]; do\n"
        "  for c in $(cat /proc/$pid/task/$pid/children 2>/dev/null); do\n"
        "    tr '\\0' ' ' </proc/$c/cmdline 2>/dev/null | grep -q -e '--child exceptions' && child=$c\n"
        "  done\n"
        "  sleep 0.01\n"
        "done\n"
        "sleep 0.2\n"
        "kill -$3 $pid\n"
        "wait $pid\n"
        "echo \"status $?\"\n"
        // A killed child is gone once its new parent has reaped it.
        "for c in $child; do\n"
        "  n=0; while [ $n -lt 500 ] && [ -e /proc/$c ] && ! grep -q '^State:.*Z' /proc/$c/status 2>/dev/null; do\n"
        "    sleep 0.01; n=$((n + 1)); done\n"
        "  [ $n -lt 500 ] || echo \"child $c still runs\"\n"
        "done\n"
        "if [ $3 = KILL ]; then rm -f \"$TMPDIR\"/*; else ls -A \"$TMPDIR\"; fi\n",
        {folder, FixtureFile("fx_dsp_hang"), c.signal});
    semtool_test::RemoveScratchDirectory(folder);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, c.out) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidateEndedBy, ::testing::ValuesIn(kSignals), CaseNamed());
#endif

}  // namespace
