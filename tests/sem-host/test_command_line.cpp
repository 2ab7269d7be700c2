// sem-host's command lines end to end (tools/toolkit/command_line and the
// command table, tools/sem-host/sem_host_main.cpp): the mistakes a user
// makes in them, each named with its value and its exit code; the help and
// the version; option errors that name the command and the option; the
// JSON reports' versions and keys.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/case_name.h"
#include "tests/support/sem_host_run.h"

namespace {

using semtool_test::Lines;
using semtool_test::ModuleFile;
using semtool_test::SemHost;
using semtool_test::ToolRun;

// Mistakes in the command line, the pins, the values, the CSV header and
// the trace: each its exit code and one line that names the problem and the
// value, and nothing partial on stdout.
const std::string kModule = ModuleFile();
// Only the path is fixed here; the file itself is written and removed inside the test. It must
// stay above kErrors, whose rows copy this string as the program starts: objects of one source
// file are initialized from top to bottom.
const std::string kNotAModule = semtool_test::ScratchFile("not_a_module.sem");

// One command line and what must come of it. `args` holds what follows the program's name, so an
// empty list is the tool called with nothing at all.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    // What the child reads from stdin. The CSV rows depend on it: an empty text there is input
    // that ends before its header line.
    std::string stdin_text;
    int code;
    std::vector<std::string> said;  // each in stderr
};
// googletest finds this by the argument's type, so it has to stay in the namespace of ErrorCase.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// The codes used here are 2 for a command line, value or CSV header that is wrong, 3 for a file
// that does not load as a module, and 5 for a trace that cannot be opened or written. Range rows
// lie just past a limit: 1e39 is above the largest 32-bit float, about 3.4e38, and 1e5 seconds is
// more than the 86400 of a day. /dev/full opens normally and refuses the write, so its rows reach
// the write error where '--trace=.' stops at the open.
const ErrorCase kErrors[] = {
    {"info on a text file", {"info", kNotAModule}, "", 3, {kNotAModule}},
    {"run on no file", {"run", "no-such-module.sem"}, "", 3, {"no-such-module.sem"}},
    {"a module without makeModule", {"info", SEM_HOST_MISSING_EXPORT_FILE}, "", 3, {"does not export 'makeModule'"}},
    {"an unknown pin", {"run", kModule, "--set", "Z=1"}, "", 2, {"unknown pin 'Z'", "1 \"X\""}},
    {"a value that is not a number", {"run", kModule, "--set", "X=abc"}, "", 2, {"\"X\" (input, pin 1): 'abc' is not a number"}},
    {"a value out of the range of a float", {"run", kModule, "--set", "X=1e39"}, "", 2, {"'1e39' is out of the range of a 32-bit float"}},
    {"a choice not in the list", {"run", kModule, "--set", "Angle Mode=90"}, "", 2, {"'90' is not a choice", "\"180\" = 0", "\"360\" = 1"}},
    {"a pin index past the last", {"run", kModule, "--set", "9=1"}, "", 2, {"no pin with index 9"}},
    {"a set without a value", {"run", kModule, "--set", "X"}, "", 2, {"PIN=VALUE", "'X'"}},
    {"an unknown pin in the CSV header", {"run", kModule, "--csv"}, "X,Q\n1,2\n", 2, {"header column 2", "unknown pin 'Q'"}},
    {"a pin named twice in the CSV header", {"run", kModule, "--csv"}, "X,X\n1,2\n", 2, {"header column 2", "again"}},
    {"CSV input without a header", {"run", kModule, "--csv"}, "", 2, {"no header line"}},
    {"csv with set", {"run", kModule, "--csv", "--set", "X=1"}, "", 2, {"--csv"}},
    // A trace file that cannot be opened is an output error, like one that cannot be written.
    {"a trace file in no folder", {"run", kModule, "--trace=no-such-folder/trace.jsonl"}, "", 5, {"no-such-folder/trace.jsonl"}},
    {"a trace file that is a folder", {"run", kModule, "--trace=."}, "", 5, {"cannot open the trace file '.'"}},
    {"a trace file without a name", {"run", kModule, "--trace="}, "", 2, {"'--trace=' names no FILE (--trace alone takes none)"}},
    {"a timeout in hex", {"info", kModule, "--timeout", "0x10"}, "", 2, {"--timeout takes seconds", "'0x10'"}},
    {"a timeout after a space", {"info", kModule, "--timeout", " 5"}, "", 2, {"--timeout takes seconds", "' 5'"}},
    {"a timeout over a day", {"info", kModule, "--timeout", "1e5"}, "", 2, {"--timeout takes seconds", "'1e5'"}},
#if !defined(_WIN32)
    // A trace that cannot be written is an output error, like stdout.
    {"run with a trace that cannot be written", {"run", kModule, "--set", "X=1", "--trace=/dev/full"}, "", 5, {"cannot write the trace to '/dev/full'"}},
    {"info with a trace that cannot be written", {"info", kModule, "--trace=/dev/full"}, "", 5, {"cannot write the trace to '/dev/full'"}},
#endif
    {"a trace for validate", {"--trace", "validate", kModule}, "", 2, {"--trace goes with info and run"}},
    // A trace file after a space is taken for a second FILE: the message says how to give it.
    {"info with a trace file after a space", {"info", kModule, "--trace", "t.jsonl"}, "", 2, {"one FILE only", "'--trace=t.jsonl'"}},
    {"run with a trace file after a space", {"run", kModule, "--trace", "t.jsonl", "--set", "X=1"}, "", 2, {"one FILE only", "'--trace=t.jsonl'"}},
    {"a trace file after a space before the command", {"--trace", "t.jsonl", "info", kModule}, "", 2, {"unknown command 't.jsonl'", "'--trace=t.jsonl'"}},
    {"trace addresses in octal", {"run", kModule, "--trace=t.jsonl", "--trace-addresses=octal"}, "", 2, {"--trace-addresses takes names or hex"}},
    {"a timeout in words", {"info", kModule, "--timeout", "soon"}, "", 2, {"--timeout takes seconds", "'soon'"}},
    {"an unknown option", {"run", kModule, "--frobnicate"}, "", 2, {"'--frobnicate'"}},
    {"run without a file", {"run"}, "", 2, {"FILE is missing"}},
    {"an unknown command", {"explode", kModule}, "", 2, {"unknown command 'explode'"}},
    {"no command", {}, "", 2, {"no command"}},
};

class Mistakes : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Mistakes, NameTheProblemAndTheValue) {
    const ErrorCase& c = GetParam();
    // Written for each case, though a single row reads it, so that any case can be run alone or in
    // any order.
    semtool_test::WriteFile(kNotAModule, "this is a text file, not a module\n");
    const ToolRun run = SemHost(c.args, c.stdin_text);
    // `run` already holds the exit code and both outputs, so the file can go before the checks.
    semtool_test::RemoveFile(kNotAModule);
    EXPECT_EQ(run.code, c.code) << semtool_test::Described(c.args) << ": " << run.err;
    EXPECT_EQ(run.out, "");  // nothing partial
    // rfind with position 0 can match at the very start only: it gives 0 when the text begins with
    // the prefix and npos otherwise, without searching the rest.
    EXPECT_EQ(run.err.rfind("sem-host: ", 0), 0u) << run.err;
    // With one line allowed, all the pieces in `said` have to be in the same message.
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    // Pieces are searched for one by one, in no fixed order, so the wording between them may
    // change. OptionErrors below compares whole messages instead.
    for (const std::string& s : c.said) EXPECT_NE(run.err.find(s), std::string::npos) << s << " in " << run.err;
}

// googletest needs a distinct name for each case of a suite: two rows that end up with the same
// name stop the test program before any test runs.
INSTANTIATE_TEST_SUITE_P(Cases, Mistakes, ::testing::ValuesIn(kErrors), CaseNamed());

// The tool's help and each command's list every exit code and --timeout.
class HelpOf : public ::testing::TestWithParam<const char*> {};

TEST_P(HelpOf, ListsEveryExitCode) {
    const std::string command = GetParam();
    // "sem-host" is no command but stands for the tool itself, so its help is asked for without a
    // command in front.
    const ToolRun run = command == "sem-host" ? SemHost({"--help"}) : SemHost({command, "--help"});
    // Fatal on purpose of the searches below: after a failed run each of them would fail too and
    // hide the error text.
    ASSERT_EQ(run.code, 0) << run.err;
    // The two spaces and the digit tie each text to an entry of the list, not to a number
    // elsewhere in the help. An exit code added to the tool needs its own entry here.
    for (const char* code : {"  0 success", "  2 usage", "  3 the file", "  4 the module crashed, threw or hung",
                             "  5 stdout, the trace", "  6 the tool itself failed"})
        EXPECT_NE(run.out.find(code), std::string::npos) << code << " in\n" << run.out;
    EXPECT_NE(run.out.find("--timeout SECONDS"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Commands, HelpOf, ::testing::Values("sem-host", "info", "run"), CaseNamed());

TEST(Help, OfTheToolNamesTheOptionsOfInfoAndRun) {
    EXPECT_NE(SemHost({"--help"}).out.find("options of info and run"), std::string::npos);
}

struct HelpCase {
    const char* name;
    std::vector<std::string> args;
    const char* starts;
};
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

// Help wins over a bad value: '--set nonsense' has no '=', which alone is a usage error, yet with
// --help the run succeeds. An unknown option is still refused beside --help, as a row of
// kOptionErrors shows. In the version rows the literals join into one string, so SEM_HOST_VERSION
// must be a string literal; the space after it keeps a longer version from matching, as 1.20 would
// match 1.2.
const HelpCase kHelpAndVersion[] = {
    {"help", {"--help"}, "sem-host: loads a module file"},
    {"h", {"-h"}, "sem-host: loads a module file"},
    {"info help", {"info", "--help"}, "usage: sem-host info FILE"},
    {"run help", {"run", "--help"}, "usage: sem-host run FILE"},
    {"run help after a mistake", {"run", kModule, "--set", "nonsense", "--help"}, "usage: sem-host run FILE"},
    {"version", {"--version"}, "sem-host " SEM_HOST_VERSION " "},
    {"V", {"-V"}, "sem-host " SEM_HOST_VERSION " "},
};

class HelpAndVersion : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpAndVersion, GoToStdoutWithExitCode0) {
    const ToolRun run = SemHost(GetParam().args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.rfind(GetParam().starts, 0), 0u) << run.out;
    // Help that was asked for is a result and not an error, so nothing may appear on stderr, even
    // in the row with the malformed --set.
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, HelpAndVersion, ::testing::ValuesIn(kHelpAndVersion), CaseNamed());

// The help of run holds for any module: it names no pin of the polar module.
TEST(Help, OfRunNamesNoPinOfOneModule) {
    const ToolRun run = SemHost({"run", "--help"});
    ASSERT_EQ(run.code, 0) << run.err;
    for (const char* name : {"Distance", "Angle", "180,360", "pins 5"})
        EXPECT_EQ(run.out.find(name), std::string::npos) << name << " in\n" << run.out;
}

// Errors in the command line name the command and the option.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    // The whole of stderr, with its line end, since the test compares for equality.
    const char* said;
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// An error found after the command carries its name and points to that command's help; one found
// before it has neither, as the two '--frob' rows with info show. For '--frob=1' the message names
// the option without its value.
const OptionCase kOptionErrors[] = {
    {"a flag with a value", {"info", kModule, "--json=1"}, "sem-host: info: --json takes no value, not '1'\n"},
    {"an option without its value", {"run", kModule, "--set"}, "sem-host: run: --set needs a value\n"},
    {"csv with json", {"run", kModule, "--csv", "--json"}, "sem-host: run: --csv and --json do not go together\n"},
    {"csv with set", {"run", kModule, "--csv", "--set", "X=1"}, "sem-host: run: --csv takes its values from stdin, not from --set\n"},
    {"an unknown option of run", {"run", kModule, "--frob=1"}, "sem-host: run: unknown option '--frob' (try 'sem-host run --help')\n"},
    {"an unknown option after help", {"info", kModule, "--help", "--frob"}, "sem-host: info: unknown option '--frob' (try 'sem-host info --help')\n"},
    {"an unknown option before the command", {"--frob", "info", kModule}, "sem-host: unknown option '--frob' (try 'sem-host --help')\n"},
    {"version with a value", {"--version=2"}, "sem-host: --version takes no value, not '2'\n"},
    {"a second file", {"info", kModule, "x"}, "sem-host: info: one FILE only, not also 'x'\n"},
    {"a flag of list-rules with a value", {"list-rules", "--json=1"}, "sem-host: list-rules: --json takes no value, not '1'\n"},
    {"validate with trace", {"validate", kModule, "--trace"},
     "sem-host: validate: --trace is not available here; the checks run many hosts in child processes\n"},
};

class OptionErrors : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionErrors, NameTheCommandAndTheOption) {
    const ToolRun run = SemHost(GetParam().args);
    EXPECT_EQ(run.code, 2) << semtool_test::Described(GetParam().args);
    EXPECT_EQ(run.out, "");
    // Equality also rules out a second line, so no separate count of lines is needed here.
    EXPECT_EQ(run.err, GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionErrors, ::testing::ValuesIn(kOptionErrors), CaseNamed());

// "--" ends the options: what follows is a file, whatever it looks like.
TEST(CommandLine, AfterDashesComesAFile) {
    const ToolRun after_dashes = SemHost({"info", "--", "--json"});
    // 3 is the code of a file that cannot be loaded, 2 that of a usage error: a 3 shows that
    // '--json' got as far as being opened as a module and was not read as the flag.
    EXPECT_EQ(after_dashes.code, 3) << after_dashes.err;
    EXPECT_NE(after_dashes.err.find("'--json'"), std::string::npos) << after_dashes.err;
}

// info and run write their JSON with the tool's version and the format's,
// every key in camelCase, as validate does.
struct ReportCase {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// Each row has to end with 0 before its report is read, so the rules picked for validate must be
// ones that kModule passes.
const ReportCase kReports[] = {
    {"info", {"info", kModule, "--json"}},
    {"run", {"run", kModule, "--json", "--set", "X=3"}},
    {"validate", {"validate", kModule, "--json", "--only", "descriptor.*"}},
};

class JsonReportOf : public ::testing::TestWithParam<ReportCase> {};

TEST_P(JsonReportOf, CarriesTheVersionsAndCamelCaseKeys) {
    const ToolRun run = SemHost(GetParam().args);
    // Must come before the parse, which throws on text that is not JSON, such as the empty stdout
    // of a failed run.
    ASSERT_EQ(run.code, 0) << run.err;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["tool"], "sem-host");
    EXPECT_EQ(report["toolVersion"], SEM_HOST_VERSION);
    EXPECT_EQ(report["formatVersion"], 1);
    // A std::function, since the lambda calls itself by this name and captures it by reference. It
    // goes down through objects and arrays; strings, numbers and other plain values end the
    // descent.
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
        if (j.is_object())
            for (auto it = j.begin(); it != j.end(); ++it) {
                // camelCase is checked as the absence of an underscore: 'toolVersion' passes,
                // 'tool_version' is reported by its name. The check does not stop the walk, so one
                // run lists every such key.
                EXPECT_EQ(it.key().find('_'), std::string::npos) << it.key();
                walk(it.value());
            }
        else if (j.is_array())
            for (const auto& e : j) walk(e);
    };
    walk(report);
}

INSTANTIATE_TEST_SUITE_P(Commands, JsonReportOf, ::testing::ValuesIn(kReports), CaseNamed());

}  // namespace
