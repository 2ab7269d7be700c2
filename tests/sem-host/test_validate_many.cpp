// sem-host validate with several modules (tools/sem-host/validate_many.h,
// validate_modules.h): files and a folder, a report per module in text, JSON
// and JUnit, the same report at any -j, the worst exit code, the shards of
// the environment and of --shard; and --rates and --blocks reaching the rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/process/child_process.h"
#include "tests/support/case_name.h"
#include "tests/support/sem_host_run.h"

namespace {

using semtool_test::FixtureFile;
using semtool_test::ParseJson;
using semtool_test::ReadFile;
using semtool_test::SemHost;
using semtool_test::ToolRun;

// Rules quick enough for many runs, whose messages do not depend on timing:
// the sound fixture passes them, fx_nan_output fails the first, fx_gui_crash
// crashes in the second.
const std::vector<std::string> kRules = {"--only", "signals.finite-output", "--only", "gui.pin-change", "--seed", "7"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool Exists(const std::string& path) {
    FILE* f = semtool_test::OpenFile(path, "rb");
    if (f != nullptr) std::fclose(f);
    return f != nullptr;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A folder of the test's own with copies of modules (and what is no module);
// removed with what it holds.
class Folder {
public:
    Folder() : path_(semtool_test::MakeScratchDirectory(semtool_test::ScratchFile("modules"))) {}
    ~Folder() {
        for (auto it = files_.rbegin(); it != files_.rend(); ++it) semtool_test::RemoveFile(*it);
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) semtool_test::RemoveScratchDirectory(*it);
        semtool_test::RemoveScratchDirectory(path_);
    }
    // `name` in the folder (or a subfolder: "sub/x.sem") holding `source`'s bytes.
    std::string Copy(const std::string& source, const std::string& name) {
        const size_t slash = name.find('/');
        if (slash != std::string::npos) folders_.push_back(semtool_test::MakeScratchDirectory(path_ + "/" + name.substr(0, slash)));
        const std::string file = path_ + "/" + name;
        semtool_test::WriteFile(file, ReadFile(source));
        files_.push_back(file);
        return file;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_, folders_;
};

// The tool run with `extra` NAME=VALUE entries added to its environment.
ToolRun SemHostWithEnvironment(const std::vector<std::string>& args, const std::vector<std::string>& extra) {
    std::vector<std::string> environment = seprocess::Environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    const std::string out = semtool_test::ScratchFile("stdout"), err = semtool_test::ScratchFile("stderr");
    std::vector<std::string> command{SEM_HOST_FILE};
    command.insert(command.end(), args.begin(), args.end());
    seprocess::Streams streams;
    streams.output = out;
    streams.error = err;
    seprocess::Child child;
    ToolRun run;
    if (!child.Start(command, streams, environment).failed) {
        child.Wait();
        run.code = child.end().signalled ? 128 + child.end().signal : static_cast<int>(child.end().code);
    }
    run.out = semtool_test::WithoutCr(ReadFile(out));
    run.err = semtool_test::WithoutCr(ReadFile(err));
    semtool_test::RemoveFile(out);
    semtool_test::RemoveFile(err);
    return run;
}

// A folder: its .sem files, sorted, each with its line; not the files of
// other names nor those of its subfolders; the full report of the module
// that failed, the summary, the worst exit code.
TEST(ValidateMany, AFolderIsItsModuleFilesEachWithItsLineAndASummary) {
    Folder folder;
    const std::string nan = folder.Copy(FixtureFile("fx_nan_output"), "b_nan.sem");
    const std::string gain = folder.Copy(FixtureFile("fx_gain"), "a_gain.sem");
    folder.Copy(FixtureFile("fx_gain"), "notes.txt");
    folder.Copy(FixtureFile("fx_nan_output"), "sub/c_nan.sem");
    const ToolRun run = SemHost(With({"validate", folder.path()}, kRules));
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    const std::string gain_line = "  " + gain + ": all 4 rules passed (exit code 0)\n";
    const std::string nan_line = "  " + nan + ": FAILED (exit code 1)\n";
    ASSERT_NE(run.out.find(gain_line), std::string::npos) << run.out;
    EXPECT_LT(run.out.find(gain_line), run.out.find(nan_line)) << run.out;
    EXPECT_EQ(Count(run.out, "sem-host validate " + nan + "\n"), 1u) << "the failed module's report\n" << run.out;
    EXPECT_EQ(Count(run.out, "sem-host validate " + gain + "\n"), 0u) << "no report of the clean one\n" << run.out;
    EXPECT_EQ(run.out.find("c_nan.sem"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("notes.txt"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nsummary: 2 modules: 1 clean, 1 failed, 0 not loadable, 0 crashed or hung, 0 not "
                           "validated\nresult: 1 of 2 modules not clean (exit code 1)\n"),
              std::string::npos)
        << run.out;
}

// A folder without module files is a usage error that names it.
TEST(ValidateMany, AFolderWithoutModulesIsRefusedByName) {
    Folder folder;
    folder.Copy(FixtureFile("fx_gain"), "notes.txt");
    const ToolRun run = SemHost({"validate", FixtureFile("fx_gain"), folder.path()});
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    semtool_test::ExpectOneMessage(run, {"the folder '" + folder.path() + "' holds no module file (.sem)"});
}

// --in-process validates one module file: a folder is refused by name.
TEST(ValidateMany, InProcessRefusesAFolder) {
    Folder folder;
    folder.Copy(FixtureFile("fx_gain"), "a.sem");
    const ToolRun run = SemHost({"validate", folder.path(), "--in-process"});
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    semtool_test::ExpectOneMessage(run, {"--in-process validates one module file, not '" + folder.path() + "'"});
}

// The modules run at once give the report they give one after another.
TEST(ValidateMany, TheReportIsTheSameAtAnyNumberAtOnce) {
    Folder folder;
    folder.Copy(FixtureFile("fx_gain"), "a.sem");
    folder.Copy(FixtureFile("fx_nan_output"), "b.sem");
    folder.Copy(FixtureFile("fx_gain"), "c.sem");
    folder.Copy(FixtureFile("fx_nan_output"), "d.sem");
    const ToolRun one = SemHost(With({"validate", folder.path(), "-j", "1"}, kRules));
    const ToolRun four = SemHost(With({"validate", folder.path(), "-j4"}, kRules));
    EXPECT_EQ(one.code, 1) << one.err;
    EXPECT_EQ(four.code, one.code) << four.err;
    EXPECT_EQ(four.out, one.out);
}

// Files and folders together: sorted by path, a file named twice once.
TEST(ValidateMany, FilesAndFoldersTogetherAreSortedEachOnce) {
    Folder folder;
    const std::string b = folder.Copy(FixtureFile("fx_gain"), "b.sem");
    const std::string a = folder.Copy(FixtureFile("fx_gain"), "a.sem");
    const ToolRun run = SemHost(With({"validate", b, folder.path(), a}, kRules));
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(Count(run.out, ": all 4 rules passed (exit code 0)\n"), 2u) << run.out;
    EXPECT_LT(run.out.find("  " + a + ": "), run.out.find("  " + b + ": ")) << run.out;
    EXPECT_NE(run.out.find("result: all 2 modules clean (exit code 0)\n"), std::string::npos) << run.out;
}

// --json: an array of the modules' reports, each the object that one
// module's --json gives (one FILE alone stays that object).
TEST(ValidateMany, JsonIsAnArrayOfTheModulesReports) {
    const std::string gain = FixtureFile("fx_gain"), nan = FixtureFile("fx_nan_output");
    const ToolRun run = SemHost(With({"validate", nan, gain, "--json"}, kRules));
    EXPECT_EQ(run.code, 1) << run.err;
    const semtool_test::Json all = ParseJson(run.out);
    ASSERT_EQ(all.kind, semtool_test::Json::Array) << run.out;
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["file"].text, gain);
    EXPECT_EQ(all[0]["exitCode"].Int(), 0);
    EXPECT_EQ(all[1]["file"].text, nan);
    EXPECT_EQ(all[1]["exitCode"].Int(), 1);
    EXPECT_EQ(all[1]["result"].text, "FAILED");
    const ToolRun alone = SemHost(With({"validate", nan, "--json"}, kRules));
    const semtool_test::Json object = ParseJson(alone.out);
    ASSERT_EQ(object.kind, semtool_test::Json::Object) << alone.out;
    EXPECT_EQ(object["rules"].size(), all[1]["rules"].size());
    EXPECT_EQ(object["summary"]["failed"].Int(), all[1]["summary"]["failed"].Int());
}

// --junit: a test suite per module, named by its file, a test case per rule;
// the document's counts are the sum of the suites'.
TEST(ValidateMany, JunitHasATestSuitePerModule) {
    const std::string gain = FixtureFile("fx_gain"), nan = FixtureFile("fx_nan_output");
    const std::string xml = semtool_test::ScratchFile("junit.xml");
    const ToolRun run = SemHost(With({"validate", gain, nan, "--junit", xml}, kRules));
    EXPECT_EQ(run.code, 1) << run.err;
    const std::string junit = ReadFile(xml);
    semtool_test::RemoveFile(xml);
    EXPECT_NE(junit.find("<testsuites name=\"sem-host validate\" tests=\"8\" failures=\"1\" errors=\"0\" skipped=\"0\""),
              std::string::npos)
        << junit;
    EXPECT_EQ(Count(junit, "<testsuite name="), 2u) << junit;
    EXPECT_NE(junit.find("<testsuite name=\"" + gain + "\" tests=\"4\" failures=\"0\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("<testsuite name=\"" + nan + "\" tests=\"4\" failures=\"1\""), std::string::npos) << junit;
    EXPECT_EQ(Count(junit, "<testcase classname=\"validate.signals\" name=\"signals.finite-output\""), 2u) << junit;
    EXPECT_NE(run.out.find("summary: 2 modules"), std::string::npos) << "the text report on stdout as well";
}

// The exit code of several modules is the worst of theirs: not a module
// (3) is worse than a failed rule (1), a crash (4) worse still.
struct WorstCase {
    const char* name;
    std::vector<std::string> modules;
    int code;
};
void PrintTo(const WorstCase& c, std::ostream* os) { *os << c.name; }

const WorstCase kWorst[] = {
    {"every module passes", {"fx_gain", "fx_block_exact"}, 0},
    {"a failed rule", {"fx_gain", "fx_nan_output"}, 1},
    {"a file that is no module", {"fx_nan_output", "(missing export)"}, 3},
    {"a crash", {"fx_gui_crash", "fx_nan_output", "(missing export)"}, 4},
};

class ValidateManyExitCode : public ::testing::TestWithParam<WorstCase> {};

TEST_P(ValidateManyExitCode, IsTheWorstOfTheModules) {
    std::vector<std::string> args{"validate"};
    for (const std::string& m : GetParam().modules)
        args.push_back(m == "(missing export)" ? SEM_HOST_MISSING_EXPORT_FILE : FixtureFile(m));
    const ToolRun run = SemHost(With(args, kRules));
    EXPECT_EQ(run.code, GetParam().code) << run.out << run.err;
    EXPECT_NE(run.out.find("(exit code " + std::to_string(GetParam().code) + ")\n"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidateManyExitCode, ::testing::ValuesIn(kWorst), CaseNamed());

// A shard takes the k-th sorted module when k mod N is its index: from the
// environment (which it confirms by touching the status file) or from
// --shard, which wins over it (and leaves the file alone).
struct ShardCase {
    const char* name;
    std::vector<std::string> option;       // --shard, or none
    std::vector<std::string> environment;  // NAME=VALUE; the status file's is added
    std::vector<std::string> modules;      // the modules of the shard, of a.sem, b.sem, c.sem
    bool touched;
};
void PrintTo(const ShardCase& c, std::ostream* os) { *os << c.name; }

const ShardCase kShards[] = {
    {"the environment's first of two", {}, {"TEST_TOTAL_SHARDS=2", "TEST_SHARD_INDEX=0"}, {"a.sem", "c.sem"}, true},
    {"the environment's second of two", {}, {"TEST_TOTAL_SHARDS=2", "TEST_SHARD_INDEX=1"}, {"b.sem"}, true},
    {"the option's", {"--shard", "2/3"}, {}, {"c.sem"}, false},
    {"the option over the environment's",
     {"--shard", "0/3"},
     {"TEST_TOTAL_SHARDS=2", "TEST_SHARD_INDEX=1"},
     {"a.sem"},
     false},
};

class ValidateShard : public ::testing::TestWithParam<ShardCase> {};

TEST_P(ValidateShard, TakesItsShareOfTheSortedModules) {
    const ShardCase& c = GetParam();
    Folder folder;
    for (const char* name : {"c.sem", "a.sem", "b.sem"}) folder.Copy(FixtureFile("fx_gain"), name);
    const std::string status = semtool_test::ScratchFile("shard-status");
    std::vector<std::string> environment = c.environment;
    environment.push_back("TEST_SHARD_STATUS_FILE=" + status);
    const ToolRun run = SemHostWithEnvironment(With(With({"validate", folder.path()}, c.option), kRules), environment);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    for (const char* name : {"a.sem", "b.sem", "c.sem"}) {
        bool mine = false;
        for (const std::string& m : c.modules) mine |= m == name;
        EXPECT_EQ(run.out.find("/" + std::string(name) + ": ") != std::string::npos, mine) << name << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("summary: " + std::to_string(c.modules.size()) + " module"), std::string::npos) << run.out;
    EXPECT_EQ(Exists(status), c.touched);
    semtool_test::RemoveFile(status);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidateShard, ::testing::ValuesIn(kShards), CaseNamed());

// A shard that gets no module says so, reports nothing and exits with 2:
// nothing passed.
TEST(ValidateShard, ThatGetsNoModuleSaysSoAndReportsNoPass) {
    const std::string xml = semtool_test::ScratchFile("junit.xml");
    const ToolRun run = SemHostWithEnvironment(
        {"validate", FixtureFile("fx_gain"), FixtureFile("fx_nan_output"), "--junit", xml, "--only", "load.*"},
        {"TEST_TOTAL_SHARDS=3", "TEST_SHARD_INDEX=2"});
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    semtool_test::ExpectOneMessage(run, {"shard 2/3 gets none of the 2 modules", "nothing passed"});
    EXPECT_FALSE(Exists(xml)) << "no JUnit report";
}

// The environment's shard is checked as --shard is.
TEST(ValidateShard, OfTheEnvironmentIsCheckedAsTheOption) {
    const ToolRun run = SemHostWithEnvironment({"validate", FixtureFile("fx_gain")},
                                               {"TEST_TOTAL_SHARDS=2", "TEST_SHARD_INDEX=2"});
    EXPECT_EQ(run.code, 2) << run.err;
    semtool_test::ExpectOneMessage(run, {"TEST_SHARD_INDEX='2'", "TEST_TOTAL_SHARDS='2'", "0 <= I < N", "'2/2'"});
}

// --rates and --blocks reach the rules: the signals rules open at every rate
// with every block size given, the rules that go through block sizes take
// those given, and a failure's repeat command gives them again.
TEST(ValidateRatesAndBlocks, ReachTheRulesAndTheRepeatCommand) {
    const std::string nan = FixtureFile("fx_nan_output");
    const ToolRun run = SemHost({"validate", nan, "--only", "signals.*", "--only", "buffers.in-block", "--rates",
                                 "44100,96000", "--blocks", "480", "--seed", "3"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("  pass     buffers.in-block                   block size 480, "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(" in 2 opens of 2 halves, 44100 to 96000 Hz, block size 480\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("the first: 44100 Hz, block size 480, block 1 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" --seed 3 --rates 44100,96000 --blocks 480\n"), std::string::npos) << run.out;
    // Without them, the rules' own.
    const ToolRun own = SemHost({"validate", nan, "--only", "buffers.in-block", "--seed", "3"});
    EXPECT_NE(own.out.find("block sizes 1 to 4096, "), std::string::npos) << own.out;
}

// A module that fails only at block sizes over 1,024 (fx_nan_large_blocks)
// fails the rules' own sweep and passes a host's own block sizes below that:
// --blocks replaces the sweep.
struct BlocksCase {
    const char* name;
    std::vector<std::string> options;
    int code;
    const char* said;  // in the report
};
void PrintTo(const BlocksCase& c, std::ostream* os) { *os << c.name; }

const BlocksCase kBlocksCases[] = {
    {"the rules own", {}, 1, "block size 4096, block 1 (4096 samples of noise)"},
    {"the hosts own up to 1024", {"--blocks", "256,1024"}, 0, "block sizes 256 to 1024\n"},
    {"the hosts own over 1024", {"--blocks", "480,1025"}, 1, "block size 1025, block 1 (1025 samples of noise)"},
    {"one rate and one block", {"--rates", "96000", "--blocks", "32"}, 0, "96000 Hz, block size 32\n"},
};

class ValidateBlocks : public ::testing::TestWithParam<BlocksCase> {};

TEST_P(ValidateBlocks, ReplaceTheRulesOwnSweep) {
    const BlocksCase& c = GetParam();
    const ToolRun run = SemHost(With({"validate", FixtureFile("fx_nan_large_blocks"), "--only",
                                      "signals.finite-output", "--seed", "2"},
                                     c.options));
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidateBlocks, ::testing::ValuesIn(kBlocksCases), CaseNamed());

#if !defined(_WIN32)
// SIGTERM while two modules hang, each in a group's child: the tool ends the
// modules' processes (which end their children and remove their files),
// removes its own files and ends by the signal (128 + 15).
TEST(ValidateMany, ASignalLeavesNoProcessAndNoTemporaryFile) {
    const std::string folder = semtool_test::MakeScratchDirectory(semtool_test::ScratchFile("tmp"));
    const ToolRun run = semtool_test::InShell(
        "export TMPDIR=\"$1\"\n"
        "\"$0\" validate \"$2\" \"$3\" -j 2 --timeout 60 >/dev/null 2>&1 &\n"
        "pid=$!\n"
        // Both modules' processes, each with the child of a group that hangs.
        "hung=0\n"
        "while [ $hung -lt 2 ]; do\n"
        "  hung=0; all=\n"
        "  for m in $(cat /proc/$pid/task/$pid/children 2>/dev/null); do\n"
        "    all=\"$all $m\"\n"
        "    for c in $(cat /proc/$m/task/$m/children 2>/dev/null); do\n"
        "      all=\"$all $c\"\n"
        "      tr '\\0' ' ' </proc/$c/cmdline 2>/dev/null | grep -q -e '--child exceptions' && hung=$((hung + 1))\n"
        "    done\n"
        "  done\n"
        "  sleep 0.01\n"
        "done\n"
        "sleep 0.2\n"
        "kill -TERM $pid\n"
        "wait $pid\n"
        "echo \"status $?\"\n"
        "for c in $all; do\n"
        "  n=0; while [ $n -lt 500 ] && [ -e /proc/$c ] && ! grep -q '^State:.*Z' /proc/$c/status 2>/dev/null; do\n"
        "    sleep 0.01; n=$((n + 1)); done\n"
        "  [ $n -lt 500 ] || echo \"process $c still runs\"\n"
        "done\n"
        "ls -A \"$TMPDIR\"\n",
        {folder, FixtureFile("fx_dsp_hang"), FixtureFile("fx_gui_hang")});
    semtool_test::RemoveScratchDirectory(folder);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "status 143\n") << run.err;
}
#endif

}  // namespace
