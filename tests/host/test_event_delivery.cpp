// The host stand-in plays a block as a host does (DspHalf::ProcessBlock):
// split at the stamps of the events the half posts, each delivered with the
// clock at its stamp before the part that begins there. And its delivery
// loops bound the events one block delivers at one clock
// (kMostEventsAtOneClock): a module that posts for the clock it is at
// without end is stopped there, with EventLivelock naming clock and event,
// whichever loop delivers (RunUntil, ProcessBlock, DspSession::Process).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/dsp_session.h"
#include "host/host.h"
#include "tests/support/case_name.h"
#include "tests/support/module_library.h"

namespace {

TEST(ProcessBlock, SplitsTheBlockAtEveryPostedStampAndDeliversEachThere) {
    auto lib = LoadFixture("fx_answers_messages");  // answers each timed message 48 samples later
    ASSERT_TRUE(lib);
    standin::Host host(lib->api());
    standin::DspHalf* dsp = host.MakeDsp();
    ASSERT_NE(dsp, nullptr);
    dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, 256);
    dsp->Open();
    dsp->sample_clock = 1000;
    dsp->Deliver(SEEvent{1000, EV_TIMED_MESSAGE, 0, 0, 0, 0});
    std::vector<uint32_t> delivered_at;
    std::vector<std::pair<int32_t, int32_t>> parts;  // offset, samples
    host.on_log = [&](const standin::Call& c) {
        if (c.returned) return;
        if (c.entry == standin::Entry::Event) delivered_at.push_back(dsp->sample_clock);
        if (c.entry == standin::Entry::Process) parts.push_back({c.index, c.value});
    };
    EXPECT_EQ(dsp->ProcessBlock(256), 6);
    host.on_log = nullptr;
    EXPECT_EQ(delivered_at, (std::vector<uint32_t>{1048, 1096, 1144, 1192, 1240}));
    EXPECT_EQ(parts, (std::vector<std::pair<int32_t, int32_t>>{{0, 48}, {48, 48}, {96, 48}, {144, 48}, {192, 48},
                                                               {240, 16}}));
    EXPECT_EQ(dsp->sample_clock, 1256u);
    ASSERT_EQ(dsp->queue.size(), 1u);  // the next answer, for the next block
    EXPECT_EQ(dsp->queue[0].time_stamp, 1288u);
    EXPECT_TRUE(dsp->late_posts.empty());
    dsp->Close();
}

TEST(DeliveryLoop, BoundsTheEventsOfOneClockNotThoseOfManyClocks) {
    auto lib = LoadFixture("fx_answers_messages");
    ASSERT_TRUE(lib);
    standin::Host host(lib->api());
    standin::DspHalf* dsp = host.MakeDsp();
    ASSERT_NE(dsp, nullptr);
    host.set_recording(false);
    dsp->Open();
    // 64 answers at every 48th sample: more deliveries than the bound in
    // one call, never more than 64 at one clock.
    for (int32_t k = 0; k < 64; ++k) dsp->Deliver(SEEvent{0, EV_TIMED_MESSAGE, k, 0, 0, 0});
    const uint32_t until = 48 * (standin::kMostEventsAtOneClock / 64 + 10);
    EXPECT_NO_THROW(dsp->RunUntil(until));
    EXPECT_EQ(dsp->sample_clock, until);
    EXPECT_EQ(dsp->queue.size(), 64u);
    dsp->Close();
}

struct LoopCase {
    const char* name;
    // Drives the opened half (block 64, clock 500) until it stops.
    std::function<void(standin::DspHalf&, standin::DspSession&)> drive;
};
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

const LoopCase kLoops[] = {
    {"RunUntil", [](standin::DspHalf& dsp, standin::DspSession&) { dsp.RunUntil(563); }},
    {"ProcessBlock", [](standin::DspHalf& dsp, standin::DspSession&) { dsp.ProcessBlock(64); }},
    {"DspSession", [](standin::DspHalf&, standin::DspSession& session) { session.Process(64); }},
};

class DeliveryLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(DeliveryLoop, StopsAModuleThatPostsForItsClockWithoutEndAtTheBound) {
    auto lib = LoadFixture("fx_event_livelock");  // posts for its clock at the open and at every delivery
    ASSERT_TRUE(lib);
    standin::Host host(lib->api());
    standin::DspHalf* dsp = host.MakeDsp();
    ASSERT_NE(dsp, nullptr);
    host.set_recording(false);
    dsp->pin_count = 0;
    standin::DspSession session(*dsp, standin::ReadDescriptions(*dsp));
    session.SetClock(500);
    session.Open(48000.0f, 64);
    uint64_t deliveries = 0;
    host.set_recording(true);
    host.on_log = [&](const standin::Call& c) { deliveries += c.entry == standin::Entry::Event && !c.returned; };
    try {
        GetParam().drive(*dsp, session);
        ADD_FAILURE() << "no EventLivelock";
    } catch (const standin::EventLivelock& e) {
        EXPECT_EQ(e.clock(), 500u);
        EXPECT_STREQ(e.what(),
                     "the module posts events for sample clock 500 without end: one block delivered 16384 of them at "
                     "that clock (the host's bound) and the next, EV_TIMED_MESSAGE (value1 16384), was posted still; "
                     "the host stopped delivering");
    }
    host.on_log = nullptr;
    EXPECT_EQ(deliveries, standin::kMostEventsAtOneClock);
    dsp->Close();
}

INSTANTIATE_TEST_SUITE_P(Loops, DeliveryLoop, ::testing::ValuesIn(kLoops), CaseNamed());

}  // namespace
