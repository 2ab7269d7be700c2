// The DSP half's real-time paths (the process entry, event delivery and the
// pin operations used while processing) allocate nothing and take no lock.
#include <gtest/gtest.h>

#include <cstring>

#include "polar/Module.h"
#include "se_sdk2/SEModule_base.h"
#include "se_sdk2/SEPin.h"
#include "support/probe/probe.h"

namespace {

// A host that answers from fixed storage: it allocates nothing itself.
namespace flat {
// Drives the DSP half with a host made of plain globals, so that an allocation or lock counted
// during a measured stretch comes from the module side. Each test resets the globals, opens a
// half, and then runs its real-time calls inside one probe measurement. The host's counters and
// the half's own counters are checked afterwards, which shows that the measured calls really did
// their work. Events posted by the second test are stored by the host and handed back by the test
// itself.
uint32_t clock = 0;
int32_t pin_count = 0;
float buffer[64];
long idle_calls = 0;
SEEvent posted[8];
int posted_count = 0;

// Opcodes without a case of their own are answered 0.
intptr_t SE_CDECL Callback(void*, int32_t opcode, int32_t, int32_t, void* ptr, float) {
    switch (opcode) {
        case DH_GET_SAMPLE_CLOCK: return static_cast<intptr_t>(clock);
        case DH_GET_PIN_COUNT: return pin_count;
        case DH_GET_PIN_BUFFER: return reinterpret_cast<intptr_t>(buffer);
        case DH_GET_BUFFER_BASE_CLOCK: return 0;
        case DH_IDLE: ++idle_calls; return 3;
        case DH_POST_EVENT:
            // Copies the event, so it can be replayed after the poster's own record is gone. The
            // bound keeps a ninth event from running past the array.
            if (posted_count < 8) std::memcpy(&posted[posted_count++], ptr, sizeof(SEEvent));
            return 0;
        default: return 0;
    }
}

void Reset(int32_t pins) {
    clock = 0;
    pin_count = pins;
    idle_calls = 0;
    posted_count = 0;
    // Each sample equals its index, so a value read back tells which position was read.
    for (int k = 0; k < 64; ++k) buffer[k] = static_cast<float>(k);
}
}  // namespace flat

void Deliver(SEModuleRecord* r, uint32_t stamp, int32_t type, int32_t value1, int32_t value2, intptr_t data) {
    SEEvent e{stamp, type, value1, value2, data, 0};
    r->event(r->object, &e);
}

TEST(RealTimeDsp, TheModulesProcessCallsAndEventDeliveryAllocateNothing) {
    flat::Reset(7);
    auto* r = static_cast<SEModuleRecord*>(makeModule(0, MT_DSP, &flat::Callback, 0));
    ASSERT_NE(r, nullptr);
    r->dispatcher(r, DSPOP_OPEN, 0, 0, nullptr, 0.0f);
    intptr_t answers = 0;
    // Opening comes before the measurement and the expectations after it, so neither their
    // allocations nor their locks are counted.
    const seprobe::Counts c = seprobe::Measure([&] {
        for (int k = 0; k < 1000; ++k) answers += r->process(r->object);
        flat::clock = 64;
        Deliver(r, 64, EV_TIMED_MESSAGE, 1, 0x1FFFF, 0);
        Deliver(r, 64, EV_PIN_STATUS, 1, 0, 6);
        Deliver(r, 64, 6, 0, 0, 0);
    });
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.locks, 0);
    EXPECT_EQ(flat::idle_calls, 1000);
    // Each process call passes on the host's idle answer of 3, so 1000 calls add up to 3000.
    EXPECT_EQ(answers, 3000);
    r->dispatcher(r, DSPOP_CLOSE, 0, 0, nullptr, 0.0f);
}

// A half with an audio input and a value pin that schedules member calls.
class RtModule : public SEModule_base {
public:
    using SEModule_base::SEModule_base;
    bool DescribePin(int32_t index, SEPinProperties* p) override {
        // Pins 0 and 1 exist; the false for other indexes marks the end, and matches the count of
        // 2 given to the host.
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
        // A pointer to a virtual member still calls the override, so this lands in RtModule's
        // SpareHook and raises virtual_calls.
        m.ScheduleCall(7, &SEModule_base::SpareHook);
        m.PostEvent(7, EV_TIMED_MESSAGE, 1, 2, 0);
        m.PostEvent(7, EV_PIN_STATUS, 1, 0, 1);
        m.PostEvent(7, 22, 0, 0, 0);
        // The posted events are stamped 7, so the clock moves there before they are delivered.
        flat::clock = 7;
        for (int k = 0; k < flat::posted_count; ++k) r->event(r->object, &flat::posted[k]);
    });
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.locks, 0);
    // With the clock at 5 and the buffer's base clock at 0, the sample read is buffer[5], which
    // holds 5.
    EXPECT_EQ(sum, 5.0f);
    // Two scheduled calls and three posted events; the pin's Send, SendAt and Query post none.
    EXPECT_EQ(flat::posted_count, 5);
    EXPECT_EQ(m.plain_calls, 1);
    EXPECT_EQ(m.virtual_calls, 1);
    EXPECT_EQ(m.timed, 1);
    EXPECT_EQ(m.updates, 1);
}

}  // namespace
