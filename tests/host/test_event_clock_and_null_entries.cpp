// The host stand-in's sample clock never runs backwards: an event posted for
// a clock that has passed is kept in late_posts and delivered at the current
// clock, and RunUntil with an earlier clock leaves the clock where it is. A
// record entry that is null is never called (a null dispatcher is not shown
// here: such a half cannot be closed, and its leak would fail the test).
// Driven with fixture modules loaded from their files (tests/fixtures/).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/case_name.h"
#include "tests/support/module_library.h"

namespace {

TEST(EventClock, AnEventPostedForAPassedClockIsKeptAndDeliveredWithoutTurningTheClockBack) {
    auto lib = LoadFixture("fx_late_event");  // posts for the sample before each block
    ASSERT_TRUE(lib);
    standin::Host host(lib->api());
    standin::DspHalf* dsp = host.MakeDsp();
    ASSERT_NE(dsp, nullptr);
    dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, 256);
    dsp->Open();
    std::vector<uint32_t> clocks_at_delivery;
    host.on_log = [&](const standin::Call& c) {
        if (c.entry == standin::Entry::Event && !c.returned) clocks_at_delivery.push_back(dsp->sample_clock);
    };
    for (uint32_t now : {1000u, 1256u}) {
        dsp->sample_clock = now;
        dsp->Process();
        dsp->RunUntil(now + 255);
        EXPECT_EQ(dsp->sample_clock, now + 255);
    }
    host.on_log = nullptr;
    ASSERT_EQ(dsp->late_posts.size(), 2u);
    EXPECT_EQ(dsp->late_posts[0].event.time_stamp, 999u);
    EXPECT_EQ(dsp->late_posts[0].clock, 1000u);
    EXPECT_EQ(dsp->late_posts[1].event.time_stamp, 1255u);
    EXPECT_EQ(dsp->late_posts[1].clock, 1256u);
    EXPECT_EQ(clocks_at_delivery, (std::vector<uint32_t>{1000u, 1256u}));
    EXPECT_TRUE(dsp->queue.empty());
}

struct ClockCase {
    const char* name;
    uint32_t clock, until, after;
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

const ClockCase kClocks[] = {
    {"an earlier clock", 500, 100, 500},
    {"the same clock", 500, 500, 500},
    {"a later clock", 500, 501, 501},
    {"a later clock past the wrap", 0xFFFFFFF0u, 0x10u, 0x10u},  // the clock wraps
    {"an earlier clock before the wrap", 0x10u, 0xFFFFFFF0u, 0x10u},
};

class RunUntil : public ::testing::TestWithParam<ClockCase> {};

TEST_P(RunUntil, MovesTheClockOnlyForward) {
    const ClockCase& c = GetParam();
    auto lib = LoadFixture("fx_late_event");
    ASSERT_TRUE(lib);
    standin::Host host(lib->api());
    standin::DspHalf* dsp = host.MakeDsp();
    ASSERT_NE(dsp, nullptr);
    dsp->sample_clock = c.clock;
    dsp->RunUntil(c.until);
    EXPECT_EQ(dsp->sample_clock, c.after) << c.clock << " until " << c.until;
}

INSTANTIATE_TEST_SUITE_P(Cases, RunUntil, ::testing::ValuesIn(kClocks), CaseNamed());

TEST(NullEntries, ANullProcessEntryIsNotCalled) {
    auto lib = LoadFixture("fx_dsp_null_process");  // null until DSPOP_OPEN
    ASSERT_TRUE(lib);
    standin::Host host(lib->api());
    standin::DspHalf* dsp = host.MakeDsp();
    ASSERT_NE(dsp, nullptr);
    ASSERT_EQ(dsp->record()->process, nullptr);
    EXPECT_EQ(dsp->Process(), 0);
    EXPECT_EQ(dsp->process_calls(), 1u);
    dsp->Open();
    EXPECT_NE(dsp->record()->process, nullptr);
}

}  // namespace
