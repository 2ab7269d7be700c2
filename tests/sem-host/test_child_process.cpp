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
