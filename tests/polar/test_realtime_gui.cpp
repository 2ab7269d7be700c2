// The polar module's GUI pin notification allocates nothing and takes no lock.
#include <gtest/gtest.h>

#include <cstring>

#include "polar/GuiModule.h"
#include "support/probe/probe.h"

namespace {

// Pin values in fixed cells; the callback neither allocates nor locks.
uint32_t g_cells[8];
long g_calls = 0;

// Serves pins from g_cells by copying four raw bytes, so pin 0 can hold an integer while the other
// cells hold floats. An index outside 0 to 7 is still counted but touches no cell.
intptr_t SE_CDECL FlatCallback(void*, int32_t opcode, int32_t index, int32_t, void* ptr, float fvalue) {
    ++g_calls;
    if (index < 0 || index >= 8) return 0;
    if (opcode == GH_PIN_READ && ptr != nullptr) std::memcpy(ptr, &g_cells[index], 4);
    if (opcode == GH_PIN_WRITE) std::memcpy(&g_cells[index], &fvalue, 4);
    return 0;
}

TEST(RealTimeGui, APinNotificationAllocatesNothingAndTakesNoLock) {
    const float x = 3.0f, y = -4.0f;
    std::memcpy(&g_cells[1], &x, 4);
    std::memcpy(&g_cells[2], &y, 4);
    g_cells[0] = 1;
    GuiModule gui(&FlatCallback, 0);
    SEGUIRecord* r = gui.Record();
    r->dispatcher(r, GUIOP_START, 0, 0, nullptr, 0.0f);
    for (int32_t pin : {0, 1, 2, 5}) {
        SCOPED_TRACE(pin);
        // Reset for each pin, so that calls made by GUIOP_START or for an earlier pin can't
        // satisfy the minimum of 5 below.
        g_calls = 0;
        const seprobe::Counts c =
            seprobe::Measure([&] { r->dispatcher(r, GUIOP_PIN_CHANGED, pin, 0, nullptr, 0.0f); });
        EXPECT_EQ(c.allocations, 0);
        EXPECT_EQ(c.locks, 0);
        EXPECT_GE(g_calls, 5) << "the notification did its work";
    }
    const float distance = 5.0f;
    // The output in cell 3 must hold sqrt(3*3 + (-4)*(-4)) = 5 exactly, as raw bytes.
    EXPECT_EQ(std::memcmp(&g_cells[3], &distance, 4), 0);
}

}  // namespace
