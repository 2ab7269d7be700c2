// The host callback's short paths (host/callback_short_path.cpp): a pin
// read one cell past the end answers nothing, on the shortest path (the GUI
// half driven last) and on the record table's short path (another); on
// win32 the thread token that path compares is the system's thread id.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "host/host.h"
#include "host/this_thread.h"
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

#if defined(_WIN32)
// Read from the thread block, as GetCurrentThreadId reads it: on the main
// thread and on another, which has an id of its own.
TEST(ThisThread, IsTheSystemsThreadIdOnEveryThread) {
    EXPECT_EQ(standin::detail::ThisThread(), static_cast<uintptr_t>(GetCurrentThreadId()));
    uintptr_t token = 0, id = 0;
    std::thread other([&] {
        token = standin::detail::ThisThread();
        id = static_cast<uintptr_t>(GetCurrentThreadId());
    });
    other.join();
    EXPECT_EQ(token, id);
    EXPECT_NE(token, standin::detail::ThisThread());
}
#endif

}  // namespace
