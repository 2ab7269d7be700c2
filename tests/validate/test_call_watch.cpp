// The call watch of a group's child (tools/validate/check/call_watch.h): what it
// keeps of the call running is read back from its file as the parent reads
// it after the child has died, named as sem-host run names a call; the
// calls that hung travel to a child as an argument; and the protocol line
// of a child that stopped before one of them reads back as written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "host/call_log.h"
#include "se_sdk2/se_abi.h"
#include "tools/validate/check/call_watch.h"
#include "tools/validate/run/child_protocol.h"
#include "tools/validate/run/group_child.h"

namespace {

using namespace validator;

standin::Call HostCall(standin::Half half, standin::Entry entry, int32_t opcode, int32_t index) {
    standin::Call c;
    c.direction = standin::Direction::HostToModule;
    c.half = half;
    c.entry = entry;
    c.opcode = opcode;
    c.index = index;
    return c;
}

TEST(ValidateCallWatch, TheParentReadsTheCallAChildWasIn) {
    const std::string path = TempFilePath();
    ASSERT_TRUE(StartCallWatch(path));
    WatchRuleBegins();
    // A first call that returns, then one that does not (the child "dies"
    // inside it, in the host's answer to a callback).
    const standin::Call describe = HostCall(standin::Half::Dsp, standin::Entry::Dispatcher, DSPOP_DESCRIBE_PIN, 0);
    WatchLoggedCall(describe);
    WatchModuleBorder(true);
    WatchModuleBorder(false);
    WatchLoggedCall(HostCall(standin::Half::Gui, standin::Entry::Dispatcher, GUIOP_PIN_CHANGED, 2));
    WatchModuleBorder(true);
    standin::Call read = HostCall(standin::Half::Gui, standin::Entry::Callback, GH_PIN_READ, 1);
    read.direction = standin::Direction::ModuleToHost;
    WatchLoggedCall(read);

    WatchedState state;
    ASSERT_TRUE(ReadCallWatch(path, &state));
    EXPECT_TRUE(state.in_call);
    EXPECT_EQ(state.rule_calls, 2u);
    EXPECT_EQ(WatchedCallText(state),
              "GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, pin 2), during the host's answer to GH_PIN_READ (GUI "
              "callback, opcode 14, pin 1), call 2 of the rule");

    // Back from it, and in the next rule's setup.
    read.returned = true;
    WatchLoggedCall(read);
    WatchModuleBorder(false);
    ASSERT_TRUE(ReadCallWatch(path, &state));
    EXPECT_FALSE(state.in_call);
    EXPECT_EQ(WatchedCallText(state), "");
    WatchRuleBegins();
    WatchSetup(true);
    WatchLoggedCall(describe);
    WatchModuleBorder(true);
    ASSERT_TRUE(ReadCallWatch(path, &state));
    EXPECT_EQ(WatchedCallText(state), "DSPOP_DESCRIBE_PIN (DSP dispatcher, opcode " + std::to_string(DSPOP_DESCRIBE_PIN) +
                                          ", pin 0), in the rule's setup");
    WatchModuleBorder(false);
    WatchSetup(false);

    StartCallWatch("");  // back to memory: the file may go
    std::remove(path.c_str());
    // A file a child never mapped holds nothing to read.
    const std::string empty = TempFilePath();
    EXPECT_FALSE(ReadCallWatch(empty, &state));
    std::remove(empty.c_str());
}

// A thread that is not followed leaves the call of the followed one named,
// its own calls and borders unseen.
TEST(ValidateCallWatch, AnUnwatchedThreadLeavesTheRecordAsItIs) {
    const std::string path = TempFilePath();
    ASSERT_TRUE(StartCallWatch(path));
    WatchRuleBegins();
    WatchLoggedCall(HostCall(standin::Half::Dsp, standin::Entry::Process, 0, 0));
    WatchModuleBorder(true);
    std::thread other([] {
        UnwatchThisThread();
        WatchLoggedCall(HostCall(standin::Half::Gui, standin::Entry::Dispatcher, GUIOP_PIN_CHANGED, 2));
        WatchModuleBorder(true);
        WatchModuleBorder(false);
        WatchModuleBorder(false);
    });
    other.join();
    WatchedState state;
    ASSERT_TRUE(ReadCallWatch(path, &state));
    EXPECT_TRUE(state.in_call);
    EXPECT_EQ(state.rule_calls, 1u);
    EXPECT_EQ(state.call.entry, standin::Entry::Process);
    WatchModuleBorder(false);
    StartCallWatch("");
    std::remove(path.c_str());
}

TEST(ValidateCallWatch, HungCallsTravelAsArguments) {
    const HungCall pin_changed{standin::Half::Gui, standin::Entry::Dispatcher, GUIOP_PIN_CHANGED};
    HungCall back;
    ASSERT_TRUE(ParseHungCall(HungCallArgument(pin_changed), &back));
    EXPECT_TRUE(back.Matches(HostCall(standin::Half::Gui, standin::Entry::Dispatcher, GUIOP_PIN_CHANGED, 5)));
    EXPECT_FALSE(back.Matches(HostCall(standin::Half::Dsp, standin::Entry::Dispatcher, GUIOP_PIN_CHANGED, 5)));
    EXPECT_FALSE(back.Matches(HostCall(standin::Half::Gui, standin::Entry::Dispatcher, GUIOP_START, 0)));
    for (const char* bad : {"", "2:2", "2:2:7x", "9:2:7", "2:9:7", "a:b:c"})
        EXPECT_FALSE(ParseHungCall(bad, &back)) << "'" << bad << "'";
}

TEST(ValidateCallWatch, AChildThatStoppedBeforeAHungCallSaysSo) {
    std::string text;
    LineWriter w(&text);
    w.End("gui.start", Verdict{State::Pass, "", ""});
    w.Begin("gui.pin-change");
    w.Hung("gui.pin-change", 1, "GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, pin 0), call 3 of the rule");
    const RunLines r = ReadLines(text);
    EXPECT_EQ(r.hung_rule, "gui.pin-change");
    EXPECT_EQ(r.hung_which, 1u);
    EXPECT_EQ(r.hung_call, "GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, pin 0), call 3 of the rule");
    EXPECT_EQ(r.running, "");
    EXPECT_FALSE(r.done);
    // A line without its call, or with a number that is none, is passed over.
    EXPECT_EQ(ReadLines("hung\tgui.pin-change\t1\n").hung_rule, "");
    EXPECT_EQ(ReadLines("hung\tgui.pin-change\tx\tcall\n").hung_rule, "");
}

}  // namespace
