// The polar module's DSP real-time paths (the process entry and event
// delivery) allocate nothing and take no lock.
#include <gtest/gtest.h>

#include "polar/Module.h"
#include "support/probe/probe.h"
#include "tests/support/flat_dsp_host.h"

namespace {

// The event lives on the stack and is passed by address for the length of the call. The entry
// takes the object, not the record, as its first argument.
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
    // Open runs before the measurement and the expectations after it, so only the process and
    // event calls are counted.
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
    // 1000 process calls add up to 3000, so the host's idle answers, 3 per call on average, come
    // back through the process entry.
    EXPECT_EQ(answers, 3000);
    r->dispatcher(r, DSPOP_CLOSE, 0, 0, nullptr, 0.0f);
}

}  // namespace
