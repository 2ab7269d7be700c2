// The framework's DSP real-time paths (the pin operations used while
// processing, scheduled member calls, posting and delivering every event
// type) allocate nothing and take no lock.
#include <gtest/gtest.h>

#include <cstring>

#include "se_sdk2/SEModule_base.h"
#include "se_sdk2/SEPin.h"
#include "support/probe/probe.h"
#include "tests/support/flat_dsp_host.h"

namespace {

// A half with an audio input and a value pin that schedules member calls.
class RtModule : public SEModule_base {
public:
    using SEModule_base::SEModule_base;
    bool DescribePin(int32_t index, SEPinProperties* p) override {
        if (index > 1 || index < 0) return false;
        p->datatype = index == 0 ? DT_FSAMPLE : DT_REAL;
        return true;
    }
    void OnPinUpdate(SEPin*) override { ++updates; }
    void OnTimedMessage(uint32_t, int32_t, int16_t) override { ++timed; }
    void SpareHook() override { ++virtual_calls; }
    void Step() { ++plain_calls; }
    int updates = 0, timed = 0, virtual_calls = 0, plain_calls = 0;
};

TEST(RealTimeDsp, PinOperationsSchedulingAndEveryEventTypeAllocateNothing) {
    flat::Reset(2);
    RtModule m(&flat::Callback, 0);
    SEModuleRecord* r = m.Record();
    r->dispatcher(r, DSPOP_OPEN, 0, 0, nullptr, 0.0f);
    ASSERT_EQ(m.PinCount(), 2);
    float sum = 0.0f;
    const seprobe::Counts c = seprobe::Measure([&] {
        flat::clock = 5;
        sum += m.PinAt(0)->CurrentSample();
        m.PinAt(1)->Send(0, 1);
        m.PinAt(1)->SendAt(6, 2);
        m.PinAt(1)->Query();
        m.ScheduleCall(7, &RtModule::Step);
        m.ScheduleCall(7, &SEModule_base::SpareHook);
        m.PostEvent(7, EV_TIMED_MESSAGE, 1, 2, 0);
        m.PostEvent(7, EV_PIN_STATUS, 1, 0, 1);
        m.PostEvent(7, 22, 0, 0, 0);
        flat::clock = 7;
        for (int k = 0; k < flat::posted_count; ++k) r->event(r->object, &flat::posted[k]);
    });
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.locks, 0);
    EXPECT_EQ(sum, 5.0f);
    EXPECT_EQ(flat::posted_count, 5);
    EXPECT_EQ(m.plain_calls, 1);
    EXPECT_EQ(m.virtual_calls, 1);
    EXPECT_EQ(m.timed, 1);
    EXPECT_EQ(m.updates, 1);
}

}  // namespace
