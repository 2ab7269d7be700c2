// The line protocol between a group's child and the parent
// (tools/validate/run/child_protocol): lines read back as written, each
// rule's time and every state across it, through a file as a child writes
// it, what a child that died leaves, and the malformed lines the reader
// passes over.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/case_name.h"
#include "tools/toolkit/whole_file.h"
#include "tools/validate/report/report.h"
#include "tools/validate/run/child_protocol.h"
#include "tools/validate/run/group_child.h"

namespace {

using namespace validator;

// A rule's time crosses the protocol on a line of its own.
TEST(ChildProtocol, CarriesEachRulesTime) {
    std::string text;
    LineWriter w(&text);
    w.Begin("a.b");
    Verdict v{State::Pass, "ok", ""};
    v.seconds = 0.125;
    w.End("a.b", v);
    const RunLines r = ReadLines(text);
    ASSERT_EQ(r.ended.size(), 1u);
    EXPECT_DOUBLE_EQ(r.ended[0].second.seconds, 0.125);
    EXPECT_EQ(r.ended[0].second.message, "ok");
}

TEST(ChildProtocol, LinesReadBackAsWritten) {
    std::string text;
    LineWriter w(&text);
    w.Begin("dsp.describe.numbering");
    w.End("dsp.describe.numbering", Verdict{State::Pass, "12 descriptions", ""});
    w.Begin("dsp.lifecycle");
    w.Part("pins");
    w.PartEnd("pins");
    w.End("dsp.lifecycle", Verdict{State::Fail, "first\tsecond\nthird\r", ""});
    w.End("dsp.unknown-opcodes", Verdict{State::Blocked, "needs dsp.lifecycle, which failed", ""});
    w.Begin("dsp.describe.codes");
    w.End("dsp.describe.codes", Verdict{State::Pass, "", ""});
    w.Done();

    const RunLines r = ReadLines(text);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.running, "");
    EXPECT_FALSE(r.in_setup);
    ASSERT_EQ(r.ended.size(), 4u) << text;
    const struct {
        const char* id;
        State state;
        const char* message;
    } expected[] = {
        {"dsp.describe.numbering", State::Pass, "12 descriptions"},
        {"dsp.lifecycle", State::Fail, "first second third "},  // one line: the reader keeps the last field whole
        {"dsp.unknown-opcodes", State::Blocked, "needs dsp.lifecycle, which failed"},
        {"dsp.describe.codes", State::Pass, ""},
    };
    for (size_t i = 0; i < r.ended.size(); ++i) {
        EXPECT_EQ(r.ended[i].first, expected[i].id);
        EXPECT_EQ(r.ended[i].second.state, expected[i].state) << expected[i].id;
        EXPECT_EQ(r.ended[i].second.message, expected[i].message) << expected[i].id;
    }
}

class EveryState : public ::testing::TestWithParam<State> {};

TEST_P(EveryState, SurvivesTheRoundTrip) {
    const State s = GetParam();
    std::string text;
    LineWriter w(&text);
    w.End("gui.start", Verdict{s, "why", ""});
    const RunLines r = ReadLines(text);
    ASSERT_EQ(r.ended.size(), 1u) << StateName(s);
    EXPECT_EQ(r.ended[0].second.state, s) << StateName(s);
}

INSTANTIATE_TEST_SUITE_P(States, EveryState,
                         ::testing::Values(State::Pass, State::Fail, State::Skipped, State::Blocked, State::Crash,
                                           State::Timeout),
                         [](const ::testing::TestParamInfo<State>& info) { return CaseName(StateName(info.param)); });

TEST(ChildProtocol, ThroughAFileAsAChildWritesIt) {
    const std::string path = TempFilePath();
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string token = NewRunToken();
    LineWriter w(f, token);
    w.End("gui.start", Verdict{State::Pass, "", ""});
    w.Begin("gui.pin-change");
    w.Part("pins");
    // Module code writes lines of the protocol through a stale descriptor:
    // without the run's token they are passed over.
    std::fputs("end\tgui.pin-change\tpass\t\ndone\n", f);
    std::fflush(f);
    // The child dies here: every line so far is in the file, flushed.
    const RunLines r = ReadLines(toolkit::ReadWholeFile(path), token);
    std::fclose(f);
    std::remove(path.c_str());
    ASSERT_EQ(r.ended.size(), 1u);
    EXPECT_EQ(r.ended[0].first, "gui.start");
    EXPECT_EQ(r.running, "gui.pin-change");
    EXPECT_TRUE(r.in_setup);
    EXPECT_FALSE(r.done);
}

// What a child that died left in its file: the rule it was in, whether in
// its setup, whether done, and the rules it ended.
struct LeftCase {
    const char* name;
    const char* text;
    const char* running;
    bool in_setup, done;
    size_t ended;
};
void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

const LeftCase kLeft[] = {
    {"a rule begun", "begin\ta.b\n", "a.b", false, false, 0},
    {"in its setup", "begin\ta.b\npart\tpins\n", "a.b", true, false, 0},
    {"after its setup", "begin\ta.b\npart\tpins\npart-end\tpins\n", "a.b", false, false, 0},
    {"ended", "begin\ta.b\nend\ta.b\tpass\t\n", "", false, false, 1},
    {"ended and the next begun", "begin\ta.b\nend\ta.b\tpass\t\nbegin\ta.c\n", "a.c", false, false, 1},
    // Another rule's verdict does not end the running one.
    {"another rules verdict", "begin\ta.b\nend\ta.c\tblocked\tneeds a.x\n", "a.b", false, false, 1},
    // A torn last line is read as far as it goes.
    {"a torn last line", "begin\ta.b\nend\ta.b\tfail\tcut sho", "", false, false, 1},
    {"a torn keyword", "begin\ta.b\nen", "a.b", false, false, 0},
    {"CRLF line ends and done", "end\ta.b\tpass\t\r\ndone\r\n", "", false, true, 1},
};

class WhatAChildThatDiedLeaves : public ::testing::TestWithParam<LeftCase> {};

TEST_P(WhatAChildThatDiedLeaves, ReadsBackAsFarAsItGoes) {
    const LeftCase& c = GetParam();
    const RunLines r = ReadLines(c.text);
    EXPECT_EQ(r.running, c.running);
    EXPECT_EQ(r.in_setup, c.in_setup);
    EXPECT_EQ(r.done, c.done);
    EXPECT_EQ(r.ended.size(), c.ended);
}

INSTANTIATE_TEST_SUITE_P(Cases, WhatAChildThatDiedLeaves, ::testing::ValuesIn(kLeft), CaseNamed());

// The last field of a verdict is its message, whole, tabs and all.
TEST(ChildProtocol, TheMessageIsTheLastFieldWhole) {
    EXPECT_EQ(ReadLines("end\ta.b\tfail\tcut sho").ended.at(0).second.message, "cut sho");
    EXPECT_EQ(ReadLines("end\ta.b\tfail\tone\ttwo\n").ended.at(0).second.message, "one\ttwo");
    EXPECT_EQ(ReadLines("end\ta.b\tfail\n").ended.at(0).second.message, "");
}

// Lines the reader passes over, after a rule has begun: none ends it.
struct MalformedCase {
    const char* name;
    const char* line;
};
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

const MalformedCase kMalformed[] = {
    {"an end without a state", "end\ta.b\n"},
    {"no such state", "end\ta.b\tpassed\tmessage\n"},
    {"a state in upper case", "end\ta.b\tPASS\t\n"},
    {"a begin without a rule", "begin\n"},
    {"one field too many", "begin\ta.b\textra\n"},
    {"a keyword in upper case", "BEGIN\ta.b\n"},
    {"no such keyword", "bogus\ta.b\tpass\t\n"},
    {"a space before the keyword", " end\ta.b\tpass\t\n"},
    {"fields separated by spaces", "end a.b pass\n"},
    {"an empty line", "\n"},
    {"nothing", ""},
};

class MalformedLines : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedLines, ArePassedOver) {
    const RunLines r = ReadLines(std::string("begin\tx.y\n") + GetParam().line);
    EXPECT_TRUE(r.ended.empty());
    EXPECT_EQ(r.running, "x.y");
    EXPECT_FALSE(r.done);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedLines, ::testing::ValuesIn(kMalformed), CaseNamed());

}  // namespace
