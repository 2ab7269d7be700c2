// The built module file's DSP half, loaded from disk and driven through the
// host stand-in only: descriptions, open, process calls, events, close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/module_file_test.h"
#include "tests/support/sent_opcodes.h"

namespace {

using EndToEndDsp = ModuleFileTest;

TEST_F(EndToEndDsp, TheSevenDescriptionsAsTheHostReadsThem) {
    standin::DspHalf* dsp = host->MakeDsp();
    ASSERT_NE(dsp, nullptr);
    struct Row {
        const char* name;
        int32_t direction, datatype;
    } rows[] = {{"Angle Mode", DR_IN, DT_CHOICE}, {"X", DR_IN, DT_REAL},      {"Y", DR_IN, DT_REAL},
                {"Distance", DR_OUT, DT_REAL},    {"Angle", DR_OUT, DT_REAL}, {"Distance", DR_IN, DT_REAL},
                {"Angle", DR_IN, DT_REAL}};
    for (int32_t i = 0; i < 7; ++i) {
        SEPinProperties p{};
        ASSERT_TRUE(dsp->DescribePin(i, &p)) << i;
        EXPECT_STREQ(p.name, rows[i].name) << i;
        EXPECT_EQ(p.direction, rows[i].direction) << i;
        EXPECT_EQ(p.datatype, rows[i].datatype) << i;
        EXPECT_EQ(p.flags, 0x400u) << i;
        EXPECT_EQ(p.variable, nullptr) << i;
        if (i == 0) EXPECT_STREQ(p.valueText, "180,360");
        else EXPECT_EQ(p.valueText, nullptr) << i;
    }
    SEPinProperties p{};
    EXPECT_FALSE(dsp->DescribePin(7, &p));
    EXPECT_FALSE(dsp->DescribePin(-1, &p));
    EXPECT_EQ(dsp->Close(), 1);
}

TEST_F(EndToEndDsp, OpenProcessEventsAndCloseForEveryPinCount) {
    for (int32_t count : {0, 7, 100}) {
        standin::DspHalf* dsp = host->MakeDsp();
        ASSERT_NE(dsp, nullptr);
        const SEProcessFn nothing = dsp->record()->process;
        host->ClearLog();
        dsp->pin_count = count;
        EXPECT_EQ(dsp->Open(), 0);
        EXPECT_EQ(SentOpcodes(*host), (std::vector<int32_t>{DH_PROCESS_CHANGED, DH_GET_PIN_COUNT})) << count;
        EXPECT_NE(dsp->record()->process, nothing);

        for (intptr_t answer : {intptr_t{0}, intptr_t{1}, intptr_t{-2}}) {
            host->ClearLog();
            dsp->idle_answer = answer;
            EXPECT_EQ(dsp->Process(), answer) << count;
            EXPECT_EQ(SentOpcodes(*host), (std::vector<int32_t>{DH_IDLE})) << count;
        }

        // Each event at its clock: the half asks the clock and nothing else.
        // With no pins the status event fails the module's own check (its
        // report goes to the module file's default handler) and is ignored.
        dsp->sample_clock = 4096;
        SEEvent events[] = {{4096, EV_TIMED_MESSAGE, 3, 0x1FFFF, 0, 0},
                            {4096, EV_PIN_STATUS, 1, 0, 0, 0},
                            {4096, 6, 1, 2, 3, 0}};
        for (const SEEvent& e : events) {
            host->ClearLog();
            dsp->Deliver(e);
            EXPECT_EQ(SentOpcodes(*host), (std::vector<int32_t>{DH_GET_SAMPLE_CLOCK})) << count << " type " << e.type;
        }
        host->ClearLog();
        EXPECT_EQ(dsp->Process(), -2) << "still running after the events";
        EXPECT_EQ(dsp->Close(), 1);
        EXPECT_TRUE(dsp->closed());
    }
}

TEST_F(EndToEndDsp, AMemberCallTheHalfNeverScheduledIsIgnored) {
    standin::DspHalf* dsp = host->MakeDsp();
    dsp->pin_count = 7;
    dsp->Open();
    // Words a confused host might send: an odd table position, an address.
    for (intptr_t word : {intptr_t{1}, intptr_t{0x1D}, reinterpret_cast<intptr_t>(&standin::Host::Callback)}) {
        dsp->Deliver(SEEvent{0, EV_MEMBER_CALL, 0, 0, word, 0});
    }
    dsp->idle_answer = 5;
    EXPECT_EQ(dsp->Process(), 5);
    EXPECT_EQ(dsp->Close(), 1);
}

}  // namespace
