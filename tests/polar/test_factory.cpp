// The polar module's exports: the descriptor and the factory of the halves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "polar/GuiModule.h"
#include "polar/Module.h"
#include "se_sdk2/se_abi.h"
#include "support/probe/probe.h"
#include "tests/support/case_name.h"

namespace {

// A host record larger than the descriptor, filled with a pattern.
struct HostRecord {
    // The array is longer than the descriptor, so a write past the descriptor's end lands in bytes
    // that still belong to the record and shows up as a lost 0xA5.
    unsigned char bytes[64];
    HostRecord() { std::memset(bytes, 0xA5, sizeof bytes); }
    // The descriptor lies at byte 0, so an offsetof value of SEModuleDescriptor is also an index
    // into bytes.
    SEModuleDescriptor* descriptor() { return reinterpret_cast<SEModuleDescriptor*>(bytes); }
    bool UntouchedFrom(size_t from) const {
        for (size_t i = from; i < sizeof bytes; ++i)
            if (bytes[i] != 0xA5) return false;
        return true;
    }
    // The range is half open: byte `to` is not looked at, so the offset of the field after a gap
    // can be given as its end.
    bool Untouched(size_t from, size_t to) const {
        for (size_t i = from; i < to; ++i)
            if (bytes[i] != 0xA5) return false;
        return true;
    }
};

TEST(Descriptor, ModuleZeroFillsTheFieldsAndNoOtherByte) {
    HostRecord r;
    ASSERT_EQ(getModuleProperties(0, r.descriptor()), 1);
    SEModuleDescriptor* d = r.descriptor();
    EXPECT_STREQ(d->identifier, "Quorvel_GUI-Amb");
    EXPECT_STREQ(d->displayName, "Quorvel_GUI-Ambrith");
    EXPECT_EQ(d->propertyBits, 0x100u);
    EXPECT_EQ(d->frameworkVersion, 2230);
    // The bytes from unnamed12 up to propertyBits must keep the pattern even when the call
    // succeeds: the module leaves them as the host had them.
    EXPECT_TRUE(r.Untouched(offsetof(SEModuleDescriptor, unnamed12), offsetof(SEModuleDescriptor, propertyBits)));
    EXPECT_TRUE(r.UntouchedFrom(sizeof(SEModuleDescriptor)));
}

TEST(Descriptor, AboutTextHasItsEightLinesAndNoFinalLineFeed) {
    SEModuleDescriptor d{};
    ASSERT_EQ(getModuleProperties(0, &d), 1);
    std::vector<std::string> lines;
    std::string line;
    // The loop has no condition because the terminator must still store the line it ends. Seven
    // line feeds therefore give eight lines, and a final line feed would add an empty ninth one.
    for (const char* p = d.aboutText;; ++p) {
        if (*p == '\n' || *p == '\0') {
            lines.push_back(line);
            line.clear();
            if (*p == '\0') break;
        } else {
            line += *p;
        }
    }
    ASSERT_EQ(lines.size(), 8u);
    // rfind with position 0 matches at the start or not at all, so this is a prefix check; what
    // follows the prefix on the first line is left open.
    EXPECT_EQ(lines[0].rfind("Quorvel_GUI-Ambrith 1.1 : Quorvel-modules ", 0), 0u) << lines[0];
    const std::vector<std::string> rest = {"", "Converts cartesian to polar", "", "Distance = Sqrt(x2+y2);",
                                           "Angle = ArcTan(Y/X);", "", "Mode : 180 degrees or 360 degrees"};
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), rest);
    EXPECT_NE(std::string(d.aboutText).back(), '\n');
}

class OtherModuleIndex : public ::testing::TestWithParam<int32_t> {};

// An index other than 0 answers 0, yet frameworkVersion is still written. The two ranges checked
// cover the whole record except the stretch from that field to the descriptor's end.
TEST_P(OtherModuleIndex, WritesOnlyTheFrameworkVersion) {
    const int32_t index = GetParam();
    HostRecord r;
    EXPECT_EQ(getModuleProperties(index, r.descriptor()), 0);
    EXPECT_EQ(r.descriptor()->frameworkVersion, 2230);
    EXPECT_TRUE(r.Untouched(0, offsetof(SEModuleDescriptor, frameworkVersion)));
    EXPECT_TRUE(r.UntouchedFrom(sizeof(SEModuleDescriptor)));
}

// Both neighbours of index 0 and both ends of the int32_t range are tried, so a test such as
// "index > 0" in the module would be caught by -1.
INSTANTIATE_TEST_SUITE_P(Indices, OtherModuleIndex, ::testing::Values(1, -1, 2, INT32_MIN, INT32_MAX),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             // GoogleTest accepts no minus sign in a test name, so the number is
                             // spelled before it becomes part of one.
                             return "Index" + SpelledName(std::to_string(info.param));
                         });

// makeModule answers null for every index and type but module 0's two halves.
struct IndexAndType {
    int32_t index, type;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const IndexAndType& c, std::ostream* os) { *os << c.index << "," << c.type; }

// Rows with index 0 vary the type around the valid ones; rows with index 1 or -1 pair a wrong
// index with type 1 or 2, so neither argument alone is enough to get a half.
const IndexAndType kOtherIndicesAndTypes[] = {{0, 0}, {0, 3}, {0, -1}, {1, 1}, {1, 2}, {-1, 1}, {0, INT32_MIN}};

class FactoryOther : public ::testing::TestWithParam<IndexAndType> {};

TEST_P(FactoryOther, IndexOrTypeAnswersNull) {
    EXPECT_EQ(makeModule(GetParam().index, GetParam().type, nullptr, 7), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, FactoryOther, ::testing::ValuesIn(kOtherIndicesAndTypes),
                         [](const ::testing::TestParamInfo<IndexAndType>& info) {
                             return "Index" + SpelledName(std::to_string(info.param.index)) + "Type" +
                                    SpelledName(std::to_string(info.param.type));
                         });

TEST(Factory, GuiHalfRecordCarriesMagicVersionHostValueAndBackPointer) {
    // The factory hands out the record, not the C++ object; the object is reached through the
    // record's object field.
    auto* r = static_cast<SEGUIRecord*>(makeModule(0, MT_GUI, nullptr, 0x1234));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->magic, 0x5345504Du);
    EXPECT_EQ(r->version, SE_RECORD_VERSION);
    EXPECT_EQ(r->hostValue, 0x1234);
    EXPECT_EQ(r->dispatcher, &SEGUI_base::GuiDispatchEntry);
    // object is a void pointer, so it is first cast to the base class; the dynamic_cast on the
    // next line then proves that the factory built a GuiModule and not some other half.
    auto* half = static_cast<SEGUI_base*>(r->object);
    ASSERT_NE(dynamic_cast<GuiModule*>(half), nullptr);
    // The link must hold both ways: record to object, and object back to the same record.
    EXPECT_EQ(half->Record(), r);
    for (int32_t w : r->reserved) EXPECT_EQ(w, 0);
    // Closing comes last, since r is not to be used after it; the answer 1 is part of what is
    // checked.
    EXPECT_EQ(r->dispatcher(r, GUIOP_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST(Factory, DspHalfRecordCarriesMagicVersionHostValueAndBackPointer) {
    auto* r = static_cast<SEModuleRecord*>(makeModule(0, MT_DSP, nullptr, 0x5678));
    ASSERT_NE(r, nullptr);
    // The magic differs from the GUI half's in its last byte only, 0x4C against 0x4D, which tells
    // the two kinds of record apart.
    EXPECT_EQ(r->magic, 0x5345504Cu);
    EXPECT_EQ(r->version, SE_RECORD_VERSION);
    EXPECT_EQ(r->hostValue, 0x5678);
    EXPECT_EQ(r->spare, 0);
    for (int32_t w : r->reserved) EXPECT_EQ(w, 0);
    auto* half = static_cast<SEModule_base*>(r->object);
    ASSERT_NE(dynamic_cast<Module*>(half), nullptr);
    EXPECT_EQ(half->Record(), r);
    // The three entry points must be set straight from construction, before the host has sent
    // DSPOP_OPEN.
    EXPECT_NE(r->dispatcher, nullptr);
    EXPECT_NE(r->process, nullptr);
    EXPECT_NE(r->event, nullptr);
    EXPECT_EQ(r->dispatcher(r, DSPOP_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

// Both answers are kept in variables and allocation is restored before the first EXPECT, because
// GoogleTest itself needs memory to report a failure. A null answer also shows that no exception
// leaves the factory.
TEST(Factory, AnswersNullWhenThereIsNoStorage) {
    seprobe::FailAllocations(true);
    void* dsp = makeModule(0, MT_DSP, nullptr, 1);
    void* gui = makeModule(0, MT_GUI, nullptr, 1);
    seprobe::FailAllocations(false);
    EXPECT_EQ(dsp, nullptr);
    EXPECT_EQ(gui, nullptr);
}

TEST(Factory, TwoCallsGiveTwoIndependentHalves) {
    for (int32_t type : {MT_DSP, MT_GUI}) {
        void* a = makeModule(0, type, nullptr, 1);
        void* b = makeModule(0, type, nullptr, 1);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Both halves are still open here; had the first been closed, its address could be handed
        // out again and the comparison would mean nothing.
        EXPECT_NE(a, b);
        // The record type depends on the half, so each branch casts to its own type and closes
        // both halves with that half's opcode.
        if (type == MT_DSP) {
            auto* ra = static_cast<SEModuleRecord*>(a);
            auto* rb = static_cast<SEModuleRecord*>(b);
            EXPECT_NE(ra->object, rb->object);
            ra->dispatcher(ra, DSPOP_CLOSE, 0, 0, nullptr, 0.0f);
            rb->dispatcher(rb, DSPOP_CLOSE, 0, 0, nullptr, 0.0f);
        } else {
            auto* ra = static_cast<SEGUIRecord*>(a);
            auto* rb = static_cast<SEGUIRecord*>(b);
            EXPECT_NE(ra->object, rb->object);
            ra->dispatcher(ra, GUIOP_CLOSE, 0, 0, nullptr, 0.0f);
            rb->dispatcher(rb, GUIOP_CLOSE, 0, 0, nullptr, 0.0f);
        }
    }
}

}  // namespace
