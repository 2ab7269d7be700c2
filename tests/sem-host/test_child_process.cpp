// The process module (support/process): the win32 quoting rule, arguments that
// reach a real child as they were, and a wait that gives up on a child that
// does not end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/sem_host_run.h"
#include "support/process/child_process.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace {

// The win32 quoting rule.
struct QuoteCase {
    const char* name;
    const char* arg;
    const char* quoted;
};
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

const QuoteCase kQuotes[] = {
    {"plain", "plain", "plain"},
    {"empty", "", "\"\""},
    {"two words", "two words", "\"two words\""},
    {"a tab", "tab\there", "\"tab\there\""},
    {"a quote", "a\"b", "\"a\\\"b\""},
    {"a backslash", "back\\slash", "back\\slash"},                        // no quote needed: backslashes stay single
    {"a backslash at the end", "dir with space\\", "\"dir with space\\\\\""},  // before the closing quote they are doubled
    {"a backslash before a quote", "x\\\"y", "\"x\\\\\\\"y\""},           // before a quote: doubled, plus one for the quote
};

class QuotedArgument : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedArgument, ReadsBackAsItWasInTheRuntime) {
    EXPECT_EQ(seprocess::QuoteArgument(GetParam().arg), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuotedArgument, ::testing::ValuesIn(kQuotes), CaseNamed());

TEST(ChildProcess, ACommandLineQuotesEachArgument) {
    EXPECT_EQ(seprocess::CommandLine({"prog", "a b", ""}), "prog \"a b\" \"\"");
}

class AnArgument : public ::testing::TestWithParam<const char*> {};

TEST_P(AnArgument, ReachesTheChildAsItWas) {
    const char* arg = GetParam();
    const semtool_test::ToolRun run = semtool_test::SemHost({"info", arg});
    EXPECT_EQ(run.code, 3) << arg;
    EXPECT_EQ(run.err.rfind(std::string("sem-host: cannot load '") + arg + "' as a module", 0), 0u) << arg << "\n"
                                                                                                  << run.err;
}

INSTANTIATE_TEST_SUITE_P(Arguments, AnArgument,
                         ::testing::Values("name with spaces.sem", "quote\"inside.sem", "ends in a backslash\\",
                                           "back\\\"quote.sem", "nothing-to-quote.sem"),
                         CaseNamed());

// win32: a text that is not UTF-8 starts nothing; the error names the text
// and where it breaks (support/text/utf16.h). Elsewhere names are bytes.
TEST(SemHostChildProcess, ATextThatIsNotUtf8StartsNothingOnWin32) {
#if defined(_WIN32)
    const std::string bad = semtool_test::ScratchFile("bad\xff");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string output;
        bool stream;
        std::string file;
        std::string reason;
    };
    const std::string good = semtool_test::ScratchFile("child_stdout");
    const size_t at = bad.size() - 1;  // the 0xff
    const Case cases[] = {
        {"the output file", {SEM_HOST_FILE, "--version"}, bad, true, bad,
         "the name is not valid UTF-8: byte " + std::to_string(at) + " (0xff) is no part of a well-formed UTF-8 sequence"},
        {"an argument", {SEM_HOST_FILE, "info", "m\xc3"}, good, false, SEM_HOST_FILE,
         "the command line is not valid UTF-8: byte "},
    };
    for (const Case& c : cases) {
        seprocess::Streams streams;
        streams.output = c.output;
        seprocess::Child child;
        const seprocess::StartError error = child.Start(c.args, streams);
        EXPECT_TRUE(error.failed) << c.what;
        EXPECT_FALSE(child.running()) << c.what;
        EXPECT_EQ(error.stream, c.stream) << c.what;
        EXPECT_EQ(error.file, c.file) << c.what;
        EXPECT_EQ(error.reason.rfind(c.reason, 0), 0u) << c.what << ": " << error.reason;
    }
#else
    GTEST_SKIP() << "file names and arguments are bytes on this leg";
#endif
}

TEST(SemHostChildProcess, AWaitGivesUpOnAChildThatDoesNotEndAndKillEndsIt) {
    const std::string out = semtool_test::ScratchFile("hang_stdout");
    seprocess::Streams streams;
    streams.output = out;
    seprocess::Child child;
    // The GUI half of this fixture never returns from the pin notification.
    const seprocess::StartError error = child.Start(
        {SEM_HOST_FILE, "run", std::string(SE_FIXTURE_DIR) + "/fx_gui_hang.sem", "--timeout", "100", "--set", "X=3"},
        streams);
    ASSERT_FALSE(error.failed) << error.reason;
    EXPECT_FALSE(child.Wait(std::chrono::milliseconds(300)));
    EXPECT_TRUE(child.running());
    child.Kill();
    EXPECT_FALSE(child.running());
#if defined(_WIN32)
    EXPECT_EQ(child.end().code, 1u);
#else
    EXPECT_TRUE(child.end().signalled);
    EXPECT_EQ(child.end().signal, SIGKILL);
#endif
    semtool_test::RemoveFile(out);
}

TEST(ChildProcess, AProgramThatCannotBeStartedIsReported) {
    seprocess::Streams streams;
    streams.output = semtool_test::ScratchFile("never_written");
    seprocess::Child child;
    const seprocess::StartError error = child.Start({"no/such/program"}, streams);
    if (error.failed) {
        EXPECT_FALSE(error.reason.empty());
        EXPECT_FALSE(child.running());
    } else {
        // posix_spawn may learn of a failed exec only in the child (under
        // valgrind, for one), which then ends with 127.
        child.Wait();
        EXPECT_EQ(child.end().code, 127u);
    }
    semtool_test::RemoveFile(streams.output);
}

}  // namespace
