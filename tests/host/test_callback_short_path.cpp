// The host callback's short paths (host/callback_short_path.cpp): a pin
// read one cell past the end answers nothing, on the shortest path (the GUI
// half driven last) and on the record table's short path (another).
#include <gtest/gtest.h>

#include <cstdint>

#include "host/host.h"
#include "tests/support/module_file_test.h"

namespace {

class CallbackShortPath : public ModuleFileTest {};

TEST_F(CallbackShortPath, APinReadPastTheLastCellLeavesTheAnswerUntouched) {
    host->set_recording(false);
    standin::GuiHalf* first = host->MakeGui();
    standin::GuiHalf* last = host->MakeGui();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    first->Start();
    last->Start();
    for (standin::GuiHalf* gui : {last, first}) {
        for (uint32_t& cell : gui->cells) cell = 0x11111111u;
        gui->SetInt(0, 0x11111111);  // the host sees the cells again
        const int32_t past = static_cast<int32_t>(gui->cells.size());
        uint32_t answer = 0xA5A5A5A5u;
        standin::Host::Callback(gui->record(), GH_PIN_READ, past, 0, &answer, 0.0f);
        EXPECT_EQ(answer, 0xA5A5A5A5u) << (gui == last ? "shortest path" : "short path");
        standin::Host::Callback(gui->record(), GH_PIN_READ, past - 1, 0, &answer, 0.0f);
        EXPECT_EQ(answer, 0x11111111u) << "the last cell reads";
    }
    first->Close();
    last->Close();
}

}  // namespace
