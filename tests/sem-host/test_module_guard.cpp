// sem-host's module guard end to end (tools/toolkit/module_guard, exit_watch,
// output): modules that break the rules (tests/fixtures/) end the tool with
// their exit code and one line naming the call they broke; a module that
// ends the process is named and the rows before it stay; the line names a
// callback's answer, the file's loading, the block; the handlers a module
// replaces are put back and named; what a module prints goes to stderr.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process/child_process.h"
#include "tests/support/case_name.h"
#include "tests/support/sem_host_run.h"

namespace {

using semtool_test::ExpectOneMessage;
using semtool_test::FixtureFile;
using semtool_test::Lines;
using semtool_test::ParseJson;
using semtool_test::SemHost;
using semtool_test::ToolRun;

// A module that breaks the rules ends the tool with its exit code and one
// line that names the call it broke (tests/fixtures/): info for a file
// without arguments, run otherwise.
const std::string kPinChange = "GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, pin 1)";

struct BadModule {
    const char* name;
    const char* fixture;
    std::vector<std::string> args;  // after the file
    int code;
    std::vector<std::string> said;  // in the tool's one line
};
void PrintTo(const BadModule& c, std::ostream* os) { *os << c.name; }

const BadModule kBadModules[] = {
    {"swapped records", "fx_swapped_records", {}, 3,
     {"is not a module: the record that makeModule(0, MT_DSP) answered has the magic 0x5345504D (the GUI "
      "record's magic), not 0x5345504C"}},
    {"bad magic", "fx_bad_magic", {}, 3,
     {"the record that makeModule(0, MT_GUI) answered has the magic 0x5345504C (the DSP record's magic), not "
      "0x5345504D"}},
    {"null dispatcher", "fx_null_dispatcher", {}, 3, {"the record that makeModule(0, MT_DSP) answered has a null dispatcher"}},
    {"garbage texts", "fx_garbage_texts", {}, 3, {"sem-host: the descriptor's identifier points at 0x", ", which cannot be read ("}},
    {"garbage pin name", "fx_garbage_pin_name", {}, 3, {"sem-host: pin 1's name (DSPOP_DESCRIBE_PIN) points at 0x30, which is not a valid address"}},
    {"throwing entry", "fx_throwing_entry", {"--set", "X=1"}, 4,
#if defined(_WIN32)
     // The module's own runtime cannot unwind into the host: it ends in
     // std::terminate, which aborts (the runtime's own line says why).
     {"sem-host: the module crashed in " + kPinChange + ": abort (SIGABRT)"}},
#else
     {"sem-host: the module threw an exception in " + kPinChange +
      ": C++ exception std::runtime_error: 'the conversion table is not ready'"}},
#endif
    {"gui crash", "fx_gui_crash", {"--set", "X=1"}, 4,
#if defined(_WIN32)
     {"sem-host: the module crashed in " + kPinChange + ": exception 0xC0000005 (access violation) writing address 0x00000040"}},
#else
     {"sem-host: the module crashed in " + kPinChange + ": SIGSEGV (signal 11) at address 0x40"}},
#endif
    {"gui hang", "fx_gui_hang", {"--set", "X=1", "--timeout", "1"}, 4,
     {"sem-host: the module hangs in " + kPinChange + ": no return within 1 s (--timeout); the tool ended it"}},
    {"gui hang in csv", "fx_gui_hang", {"--csv", "--timeout", "0.5"}, 4, {"sem-host: the module hangs in ", "no return within 500 ms"}},
    // A crash at unload is seen on win32 too, where the loader would swallow it.
    {"unload crash", "fx_unload_crash", {"--csv"}, 4,
#if defined(_WIN32)
     {"sem-host: the module crashed while the file was unloaded (its static destructors or DllMain): exception "
      "0xC0000005 (access violation) writing address 0x00000010"}},
#else
     {"sem-host: the module crashed while the file was unloaded (its static destructors or DllMain): SIGSEGV "
      "(signal 11) at address 0x10"}},
#endif
#if defined(_WIN32)
    // A DLL it imports is not there: the line names it, not the loader's "module not found".
    {"imports missing", "fx_imports_missing", {}, 3,
     {"fx_imports_missing.sem' as a module: it imports fx_missing_helper.dll, which cannot be found (Windows error "
      "126)"}},
#endif
    // The handlers run on a stack of their own (lent memory's too).
    {"stack overflow", "fx_stack_overflow", {"--set", "X=1"}, 4,
#if defined(_WIN32)
     {"sem-host: the module crashed in " + kPinChange + ": exception 0xC00000FD (stack overflow)"}},
#else
     {"sem-host: the module crashed in " + kPinChange + ": SIGSEGV (signal 11) at address 0x"}},
#endif
    {"thread crash", "fx_thread_crash", {"--set", "X=95"}, 4,
#if defined(_WIN32)
     {"sem-host: a thread the module started crashed while " + kPinChange +
      " ran: exception 0xC0000005 (access violation) writing address 0x00000040"}},
#else
     {"sem-host: a thread the module started crashed while " + kPinChange + " ran: SIGSEGV (signal 11) at address 0x40"}},
#endif
    // The host puts back what the module did not keep; a real host would
    // fault in its own code.
    {"broken registers", "fx_broken_registers", {"--set", "X=1"}, 4,
     {"sem-host: the module broke the C calling convention in " + kPinChange + ": it returned with " +
#if defined(__i386__)
          "ebx 0x",
#else
          "rbx 0x",
#endif
      " -> 0xbad0"}},
    {"ends the process at once (_exit)", "fx_ends_process", {"--set", "X=99"}, 4,
     {"sem-host: the module ended the process in " + kPinChange + ": it called _exit(0)"}},
    {"ends the process, in JSON (exit)", "fx_ends_process", {"--set", "X=98", "--json"}, 4,
     {"sem-host: the module ended the process in " + kPinChange + ": it called exit(0)"}},
};

class BadModules : public ::testing::TestWithParam<BadModule> {};

TEST_P(BadModules, EndTheToolWithTheirCodeAndTheCallTheyBroke) {
    const BadModule& c = GetParam();
    std::vector<std::string> args{c.args.empty() ? "info" : "run", FixtureFile(c.fixture)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(semtool_test::Described(args));
    const ToolRun run = SemHost(args, "X\n1\n");
    EXPECT_EQ(run.code, c.code) << run.err;
    ExpectOneMessage(run, c.said);
    if (c.args.empty() || c.args[0] != "--csv") {
        EXPECT_EQ(run.out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadModules, ::testing::ValuesIn(kBadModules), CaseNamed());

// Runs the tool with `variable` (NAME=VALUE) added to its environment.
ToolRun SemHostWith(const std::string& variable, const std::vector<std::string>& args) {
    std::vector<std::string> command{SEM_HOST_FILE};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<std::string> environment = seprocess::Environment();
    environment.push_back(variable);
    seprocess::Streams streams;
    streams.output = semtool_test::ScratchFile("stdout");
    streams.error = semtool_test::ScratchFile("stderr");
    seprocess::Child child;
    ToolRun run;
    run.code = child.Start(command, streams, environment).failed ? -1 : 0;
    if (run.code == 0) {
        child.Wait();
        run.code = child.end().signalled ? 128 + child.end().signal : static_cast<int>(child.end().code);
    }
    run.out = semtool_test::WithoutCr(semtool_test::ReadFile(streams.output));
    run.err = semtool_test::WithoutCr(semtool_test::ReadFile(streams.error));
    semtool_test::RemoveFile(streams.output);
    semtool_test::RemoveFile(streams.error);
    return run;
}

TEST(ModuleGuard, AModuleThatEndsTheProcessIsNamedAndTheRowsBeforeItStay) {
    // The rows computed before the call that ended the process reach stdout.
    const ToolRun csv = SemHost({"run", FixtureFile("fx_ends_process"), "--csv"}, "X\n1\n2\n99\n3\n");
    EXPECT_EQ(csv.code, 4) << csv.err;
    EXPECT_EQ(csv.out, "Distance,Angle\n1,0\n2,0\n");
    ExpectOneMessage(csv, {"sem-host: the module ended the process in GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, "
                           "pin 1): it called _exit(0)"});

    const ToolRun info = SemHostWith("FX_ENDS_PROCESS_IN_PROPERTIES=1", {"info", FixtureFile("fx_ends_process"), "--json"});
    EXPECT_EQ(info.code, 4) << info.err;
    EXPECT_EQ(info.out, "");
    ExpectOneMessage(info, {"sem-host: the module ended the process in getModuleProperties(0): it called exit(0)"});
}

// The guard's line names where module code was: in the host's answer to
// one of its callbacks, while the file was loaded, in the first block of a
// process run (fixtures that do so when the environment says).
struct GuardLine {
    const char* name;
    const char* variable;  // NAME=VALUE for the tool's environment, or ""
    std::vector<std::string> args;
    int code;
    std::string said;  // the start of the tool's one line
};
void PrintTo(const GuardLine& c, std::ostream* os) { *os << c.name; }

const GuardLine kGuardLines[] = {
    {"a crash in the host's answer to a callback", "FX_GUI_CRASH_IN_HOST_ANSWER=1",
     {"run", FixtureFile("fx_gui_crash"), "--set", "X=1"}, 4,
     "sem-host: the module crashed in " + kPinChange +
         ", during the host's answer to GH_PIN_READ (GUI callback, opcode 14, pin 1): "},
#if !defined(_WIN32)
    // (On Windows the calls of DllMain, and so of static constructors, are not watched.)
    {"an end while the file is loaded", "FX_ENDS_PROCESS_WHEN_LOADED=1", {"info", FixtureFile("fx_ends_process")}, 4,
     "sem-host: the module ended the process while the file was loaded (its static constructors or DllMain): it "
     "called exit(0)"},
#endif
    {"a crash in the first block", "",
     {"process", FixtureFile("fx_gain_fault"), "--set", "Fault=crash", "--block", "4096"}, 4,
     "sem-host: the module crashed in the DSP process entry (offset 3000, 1000 samples), in block 1 (4096 samples "
     "from sample 0): "},
};

class GuardLines : public ::testing::TestWithParam<GuardLine> {};

TEST_P(GuardLines, NameWhereModuleCodeWas) {
    const GuardLine& c = GetParam();
    SCOPED_TRACE(semtool_test::Described(c.args));
    const ToolRun run = *c.variable ? SemHostWith(c.variable, c.args) : SemHost(c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    ExpectOneMessage(run, {});
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(c.said, 0), 0u) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Cases, GuardLines, ::testing::ValuesIn(kGuardLines), CaseNamed());

// validate, in its children and in its own process: never exit 0.
class ValidateOfAModuleThatEndsTheProcess : public ::testing::TestWithParam<const char*> {};

TEST_P(ValidateOfAModuleThatEndsTheProcess, IsExitCode4NamingIt) {
    const ToolRun validate = SemHostWith("FX_ENDS_PROCESS_IN_PROPERTIES=1",
                                         {"validate", FixtureFile("fx_ends_process"), GetParam(), "--only", "load.*"});
    EXPECT_EQ(validate.code, 4) << validate.err;
    EXPECT_NE(validate.err.find("sem-host: validate: the module ended the process: it called exit(0)"), std::string::npos)
        << validate.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, ValidateOfAModuleThatEndsTheProcess, ::testing::Values("--json", "--in-process"),
                         CaseNamed());

// A module that takes the crash handling for itself as a pin's value is
// notified (X = 97: signal, on win32 the unhandled-exception filter; X = 98:
// sigaction, on win32 a vectored exception handler, which would take the
// crash before the tool's filter), then crashes (X = 96): the tool's
// handling is back and the warning names what the module replaced.
struct HandlerTaking {
    const char* name;
    const char* x;
    const char* win32_handler;  // what the warning names on win32 (elsewhere the SIGSEGV handler)
};
void PrintTo(const HandlerTaking& c, std::ostream* os) { *os << c.name; }

const HandlerTaking kHandlerTakings[] = {
    {"by signal or the filter", "97", "unhandled-exception filter"},
    {"by sigaction or a vectored handler", "98", "vectored exception handling"},
};

class HandlersTheModuleReplaces : public ::testing::TestWithParam<HandlerTaking> {};

TEST_P(HandlersTheModuleReplaces, ArePutBackAndNamed) {
    const HandlerTaking& c = GetParam();
    const ToolRun run =
        SemHost({"run", FixtureFile("fx_takes_handlers"), "--csv"}, std::string("X\n") + c.x + "\n96\n");
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_EQ(run.out, std::string("Distance,Angle\n") + c.x + ",0\n");
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
#if defined(_WIN32)
    const std::string handler = c.win32_handler;
#else
    const std::string handler = "SIGSEGV handler";
#endif
    EXPECT_EQ(lines[0], "sem-host: warning: the module replaced the tool's " + handler + " in " + kPinChange +
                            "; the tool put its own back");
    EXPECT_EQ(lines[1].rfind("sem-host: the module crashed in " + kPinChange + ": ", 0), 0u) << lines[1];
}

INSTANTIATE_TEST_SUITE_P(Ways, HandlersTheModuleReplaces, ::testing::ValuesIn(kHandlerTakings), CaseNamed());

TEST(ModuleGuard, WhatAModulePrintsGoesToStderr) {
    // info --json stays one JSON document, the CSV stream stays CSV.
    const ToolRun info = SemHost({"info", FixtureFile("fx_noisy_stdout"), "--json"});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NO_THROW(ParseJson(info.out)) << info.out;
    EXPECT_NE(info.err.find("describing pin 0\n"), std::string::npos) << info.err;

    const ToolRun csv = SemHost({"run", FixtureFile("fx_noisy_stdout"), "--csv"}, "X,Y\n3,4\n");
    ASSERT_EQ(csv.code, 0) << csv.err;
    EXPECT_EQ(csv.out, "Distance,Angle\n5,53.1301\n");
    EXPECT_NE(csv.err.find("pin changed\n{\"not\": \"the host's\"}\n"), std::string::npos) << csv.err;
}

}  // namespace
