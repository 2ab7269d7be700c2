// The built module file, loaded from disk and driven through the host
// stand-in only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/module_file_test.h"

namespace {

using EndToEnd = ModuleFileTest;

TEST_F(EndToEnd, DescriptorAndBothRecordsAsAHostSeesThem) {
    SEModuleDescriptor d;
    // Bytes of 0xA5 rather than zeros, so a field the module leaves unwritten cannot match the
    // values checked below.
    std::memset(&d, 0xA5, sizeof d);
    ASSERT_EQ(host->GetModuleProperties(0, &d), 1);
    EXPECT_STREQ(d.identifier, "Quorvel_GUI-Amb");
    EXPECT_STREQ(d.displayName, "Quorvel_GUI-Ambrith");
    EXPECT_EQ(d.frameworkVersion, 2230);
    EXPECT_EQ(d.propertyBits, 0x100u);

    // Different host values, so a record that carried the other half's value would show.
    standin::DspHalf* dsp = host->MakeDsp(0x11);
    standin::GuiHalf* gui = host->MakeGui(0x22);
    ASSERT_NE(dsp, nullptr);
    ASSERT_NE(gui, nullptr);
    // The two magics differ only in the lowest bit, which tells a DSP record from a GUI one.
    EXPECT_EQ(dsp->record()->magic, 0x5345504Cu);
    EXPECT_EQ(dsp->record()->hostValue, 0x11);
    EXPECT_EQ(gui->record()->magic, 0x5345504Du);
    EXPECT_EQ(gui->record()->hostValue, 0x22);
    // A null record is the refusal, first for type 3 at index 0, then for MT_GUI at index 1.
    EXPECT_EQ(host->MakeModule(0, 3, 0), nullptr);
    EXPECT_EQ(host->MakeModule(1, MT_GUI, 0), nullptr);
    EXPECT_EQ(dsp->Close(), 1);
    EXPECT_EQ(gui->Close(), 1);
}

TEST_F(EndToEnd, LoadingAFileThatIsNotAModuleNamesTheFile) {
    standin::ModuleLibrary::Error error;
    std::string message;
    // Failure comes back as an empty result plus both out parameters; error has no initial value,
    // so the check below relies on Load setting it.
    auto bad = standin::ModuleLibrary::Load("no-such-module.sem", &error, &message);
    EXPECT_FALSE(bad);
    EXPECT_EQ(error, standin::ModuleLibrary::Error::CannotLoad);
    // Only the file name is looked for, so the rest of the message may change freely.
    EXPECT_NE(message.find("no-such-module.sem"), std::string::npos) << message;
}

}  // namespace
