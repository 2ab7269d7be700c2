// What the parent believes of a group's child (tools/validate/run/): only
// lines that carry the run's token, and a call record whose every field is
// in its range; module code that writes into the child's report or over its
// mapped record cannot make a crash read as a pass, nor a call the parent
// cannot name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/validate/check/call_watch.h"
#include "tools/validate/run/check_reports.h"
#include "tools/validate/run/child_protocol.h"
#include "tools/validate/run/group_child.h"

namespace {

using namespace validator;

TEST(ChildEnds, EachRunHasATokenOfItsOwn) {
    const std::string a = NewRunToken(), b = NewRunToken();
    EXPECT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_of("\t\n\r"), std::string::npos);
}

TEST(ChildEnds, LinesWithoutTheRunsTokenCountForNothing) {
    const std::string token = NewRunToken();
    std::string text;
    LineWriter w(&text, token);
    w.Begin("gui.pin-change");
    // What module code writes into the report: the bare protocol, and the
    // protocol under another run's token.
    text += "end\tgui.pin-change\tpass\t\ndone\n";
    text += NewRunToken() + "\tend\tgui.pin-change\tpass\t\n" + token + "x\tdone\n";
    const RunLines r = ReadLines(text, token);
    EXPECT_TRUE(r.ended.empty());
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.running, "gui.pin-change");
    // The run's own lines still read.
    w.End("gui.pin-change", Verdict{State::Fail, "why", ""});
    w.Done();
    const RunLines whole = ReadLines(text, token);
    ASSERT_EQ(whole.ended.size(), 1u);
    EXPECT_EQ(whole.ended[0].second.state, State::Fail);
    EXPECT_TRUE(whole.done);
}

// A record of the watch's size, its magic first and every other byte `fill`
// but the byte at `odd_at` (when not 0), which is `odd`.
std::string WatchFileFilledWith(unsigned char fill, size_t odd_at = 0, unsigned char odd = 0) {
    const std::string path = TempFilePath();
    std::string bytes(CallWatchBytes(), static_cast<char>(fill));
    const unsigned char magic[4] = {0x57, 0x56, 0x48, 0x53};  // "SHVW", little-endian
    std::memcpy(&bytes[0], magic, sizeof magic);
    if (odd_at != 0) bytes[odd_at] = static_cast<char>(odd);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

TEST(ChildEnds, ACallRecordWrittenOverIsNotRead) {
    // Before, this record read as a call of half 255, entry 255, which the
    // parent passed to the next child as "--hung 255:255:-1".
    const std::string path = WatchFileFilledWith(0xFF);
    WatchedState state;
    state.in_call = true;
    EXPECT_FALSE(ReadCallWatch(path, &state));
    RemoveTempFile(path);
    // A record of zeros, as a child leaves it before its first call, reads.
    const std::string zeros = WatchFileFilledWith(0x00);
    EXPECT_TRUE(ReadCallWatch(zeros, &state));
    EXPECT_FALSE(state.in_call);
    RemoveTempFile(zeros);
    // One field out of its range in a record of zeros: the half, the entry
    // (bytes 20 and 21 of the record, after five 32-bit words).
    for (const size_t at : {size_t{20}, size_t{21}}) {
        const std::string odd = WatchFileFilledWith(0x00, at, 0xFF);
        EXPECT_FALSE(ReadCallWatch(odd, &state)) << "byte " << at;
        RemoveTempFile(odd);
    }
}

TEST(ChildEnds, CheckReportsAreCountedByTheRuleThatRanAndNotShown) {
    const std::string t = "r0123";
    const std::string output = "hello\n"
                               "\n" + t + "\trule\tdsp.a\n"
                               "Assertion failed: x != 0, file se_sdk2/SEPin, line 7\n"
                               "printed by the module, no line break"
                               "\n" + t + "\trule\tdsp.b\n"
                               "Assertion failed: y, file se_sdk2/SEGUI_base, line 3\n"
                               "Assertion failed: z, file se_sdk2/SEGUI_base, line 4\n"
                               // a mark under another token is the module's text
                               "\nr9\trule\tdsp.c\n";
    const ChildOutput o = ReadChildOutput(output, t);
    ASSERT_EQ(o.by_rule.count("dsp.a"), 1u);
    EXPECT_EQ(o.by_rule.at("dsp.a").count, 1u);
    EXPECT_EQ(o.by_rule.at("dsp.a").places, std::vector<std::string>{"x != 0, file se_sdk2/SEPin, line 7"});
    EXPECT_EQ(o.by_rule.at("dsp.b").count, 2u);
    EXPECT_EQ(o.by_rule.at("dsp.b").places,
              (std::vector<std::string>{"y, file se_sdk2/SEGUI_base, line 3", "z, file se_sdk2/SEGUI_base, line 4"}));
    EXPECT_EQ(o.by_rule.count("dsp.c"), 0u);
    EXPECT_EQ(o.shown, "hello\nprinted by the module, no line break\n\nr9\trule\tdsp.c\n");
    EXPECT_EQ(CheckReportsText(2, o.by_rule.at("dsp.b").places[0]),
              "2 framework check reports from module code (the first: y, file se_sdk2/SEGUI_base, line 3)");
}

}  // namespace
