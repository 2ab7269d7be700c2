// The built module file's GUI half, loaded from disk and driven through the
// host stand-in only: the conversion as a host sees it on pins 3 to 6.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "tests/support/module_file_test.h"

namespace {

struct EndToEndGui : ModuleFileTest {
    void SetUp() override {
        ModuleFileTest::SetUp();
        if (HasFatalFailure()) return;
        gui = host->MakeGui();
        ASSERT_NE(gui, nullptr);
    }

    // The four outputs as the host holds them: distance, angle, distance, angle.
    void ExpectOutputs(uint32_t distance, uint32_t angle) {
        EXPECT_EQ(gui->Bits(3), distance) << std::hex << gui->Bits(3);
        EXPECT_EQ(gui->Bits(4), angle) << std::hex << gui->Bits(4);
        EXPECT_EQ(gui->Bits(5), distance) << std::hex << gui->Bits(5);
        EXPECT_EQ(gui->Bits(6), angle) << std::hex << gui->Bits(6);
    }
    // The calls the module made to the host since the log was cleared.
    std::string Callbacks() const {
        std::string s;
        for (const standin::Call& c : host->log()) {
            if (c.direction != standin::Direction::ModuleToHost) continue;
            s += s.empty() ? "" : " ";
            s += std::string(standin::OpcodeName(c)) + " " + std::to_string(c.index);
        }
        return s;
    }

    standin::GuiHalf* gui = nullptr;
};

TEST_F(EndToEndGui, StartLoadsThePinsAndEachChangeWritesAllFourOutputs) {
    gui->SetInt(0, 0);
    gui->SetFloat(1, 3.0f);
    gui->SetFloat(2, 4.0f);
    EXPECT_EQ(gui->Start(true), 0);
    EXPECT_EQ(Callbacks(), "GH_PIN_READ 0 GH_PIN_READ 1 GH_PIN_READ 2");
    host->ClearLog();
    EXPECT_EQ(gui->PinChanged(1), 0);
    EXPECT_EQ(Callbacks(), "GH_PIN_READ 1 GH_PIN_READ 2 GH_PIN_WRITE 3 GH_PIN_WRITE 4 GH_PIN_WRITE 5 GH_PIN_WRITE 6");
    ExpectOutputs(0x40A00000u, 0x42548539u);  // 5, 53.1301003

    // The mode to 0..360, then a new Y.
    gui->SetInt(0, 1);
    gui->SetFloat(1, -3.0f);
    gui->SetFloat(2, -4.0f);
    gui->PinChanged(0);  // loads the mode and both coordinates; angle from (3, 4) still
    ExpectOutputs(0x40A00000u, 0x42548539u);
    gui->PinChanged(2);
    ExpectOutputs(0x40A00000u, 0x4369214Eu);  // 5, 233.130096

    gui->SetFloat(1, 1.0f);
    gui->SetFloat(2, -1e-7f);
    gui->PinChanged(1);  // the angle sees the new X with the stored Y (-4)
    ExpectOutputs(0x3F800000u, 0x438E04A4u);  // 284.036255
    gui->PinChanged(2);
    ExpectOutputs(0x3F800000u, 0x43B40000u);  // 1, exactly 360

    // Back to -180..180.
    gui->SetInt(0, 0);
    gui->SetFloat(2, -1.0f);
    gui->PinChanged(0);
    gui->PinChanged(2);
    ExpectOutputs(0x3FB504F3u, 0xC2340000u);  // sqrt 2, -45
    EXPECT_EQ(gui->Close(), 1);
}

TEST_F(EndToEndGui, ANotificationFromInsideTheHostsWriteIsDroppedWhole) {
    gui->SetInt(0, 0);
    gui->SetFloat(1, 3.0f);
    gui->SetFloat(2, 4.0f);
    gui->Start();
    host->ClearLog();
    bool notified = false;
    host->on_callback = [&](const standin::Call& call, void*) -> std::optional<intptr_t> {
        if (call.opcode == GH_PIN_WRITE && !notified) {
            notified = true;
            gui->SetFloat(1, -3.0f);
            EXPECT_EQ(gui->PinChanged(1), 0);  // the half is busy
        }
        return std::nullopt;  // the host's own answer
    };
    gui->PinChanged(1);
    host->on_callback = nullptr;
    ASSERT_TRUE(notified);
    // The re-entrant notification arrived and made no call of its own.
    EXPECT_EQ(Callbacks(), "GH_PIN_READ 1 GH_PIN_READ 2 GH_PIN_WRITE 3 GH_PIN_WRITE 4 GH_PIN_WRITE 5 GH_PIN_WRITE 6");
    size_t notifications = 0;
    for (const standin::Call& c : host->log())
        if (c.direction == standin::Direction::HostToModule && c.opcode == GUIOP_PIN_CHANGED) ++notifications;
    EXPECT_EQ(notifications, 2u);
    ExpectOutputs(0x40A00000u, 0x42548539u);  // from X = 3

    // X = -3 was not stored: a change announced on an output still sees 3.
    gui->PinChanged(4);
    ExpectOutputs(0x40A00000u, 0x42548539u);
    gui->PinChanged(1);
    ExpectOutputs(0x40A00000u, 0x42FDBD63u);  // 126.869896: X = -3 now
}

}  // namespace
