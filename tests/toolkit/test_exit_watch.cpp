// The watch over exit and _exit (tools/toolkit/exit_watch.h), Linux's path:
// this program, like sem-host, defines both, so every call here comes to the
// watch first. In child processes (death tests): the watcher is asked once,
// with the call's name and status (a watcher that ends the process itself
// is not asked again), exit goes on to the C library's exit (the handlers
// registered with atexit run), _exit to its _exit (they do not), and a
// watcher dropped is asked nothing.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "tests/support/case_name.h"
#include "tools/toolkit/exit_watch.h"

namespace {

void Announce(const char* call, int status) { std::fprintf(stderr, "asked: %s(%d)\n", call, status); }

// A watcher that ends the process its own way, as the module guard does.
void EndsItself(const char* call, int status) {
    Announce(call, status);
    std::exit(9);
}

// An atexit handler that tells it ran by the exit code.
void EndWith77() { _exit(77); }

enum class Call { Exit, UnderscoreExit };

struct EndCase {
    const char* name;
    Call call;
    int code;            // the process's exit code: 77 when the atexit handler ran
    const char* asked;   // what the watcher was asked
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const EndCase kEnds[] = {
    {"exit runs the atexit handlers", Call::Exit, 77, "asked: exit\\(5\\)"},
    {"underscore exit (_exit) skips them", Call::UnderscoreExit, 5, "asked: _exit\\(5\\)"},
};

class ExitWatchEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(ExitWatchEnds, TheWatcherIsAskedThenTheCLibrarysOwnFunctionEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const EndCase& c = GetParam();
    EXPECT_EXIT(
        {
            std::atexit(&EndWith77);
            toolkit::WatchProcessExit(&Announce);
            if (c.call == Call::Exit) std::exit(5);
            _exit(5);
        },
        ::testing::ExitedWithCode(c.code), c.asked);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitWatchEnds, ::testing::ValuesIn(kEnds), CaseNamed());

TEST(ExitWatch, AWatcherThatEndsTheProcessItselfIsAskedOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            toolkit::WatchProcessExit(&EndsItself);
            std::exit(3);
        },
        ::testing::ExitedWithCode(9), "^asked: exit\\(3\\)\n$");
}

TEST(ExitWatch, AWatcherDroppedIsNotAsked) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            toolkit::WatchProcessExit(&EndsItself);
            toolkit::StopWatchingProcessExit();
            std::exit(4);
        },
        ::testing::ExitedWithCode(4), "");
}

}  // namespace
#endif
