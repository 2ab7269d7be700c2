// The polar module's DSP half, driven through its record: the pin table, Open
// with its idle process operation and its pin objects, and the process calls.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "host/host.h"
#include "polar/Module.h"
#include "tests/support/check_recorder.h"
#include "tests/support/sent_opcodes.h"
#include "tests/support/unbound_pin.h"

namespace {

struct ModuleDsp : ::testing::Test {
    standin::Host host{standin::ModuleApi{&getModuleProperties, &makeModule}};
    standin::DspHalf* dsp = nullptr;
    // A failed ASSERT here keeps the test body from running with a null dsp. The log is cleared
    // after MakeDsp, so the tests see only the calls that they cause themselves.
    void SetUp() override {
        dsp = host.MakeDsp();
        ASSERT_NE(dsp, nullptr);
        host.ClearLog();
    }
};

struct PinRow {
    const char* name;
    int32_t direction;
    int32_t datatype;
    const char* valueText;  // null: not written
};
// The position in the table is the pin index. Pins 5 and 6 repeat the names of pins 3 and 4 with
// the direction reversed, so a name alone does not identify a pin.
const PinRow kTable[] = {
    {"Angle Mode", DR_IN, DT_CHOICE, "180,360"}, {"X", DR_IN, DT_REAL, nullptr},
    {"Y", DR_IN, DT_REAL, nullptr},              {"Distance", DR_OUT, DT_REAL, nullptr},
    {"Angle", DR_OUT, DT_REAL, nullptr},         {"Distance", DR_IN, DT_REAL, nullptr},
    {"Angle", DR_IN, DT_REAL, nullptr},
};

TEST_F(ModuleDsp, DescribesItsSevenPinsOnACleanedRecord) {
    CheckRecorder checks;
    for (int32_t i = 0; i < 7; ++i) {
        // The record starts zeroed, so the null and zero checks below hold for fields that
        // DescribePin leaves alone.
        SEPinProperties p{};
        ASSERT_TRUE(dsp->DescribePin(i, &p)) << i;
        const PinRow& row = kTable[i];
        EXPECT_STREQ(p.name, row.name) << i;
        EXPECT_EQ(p.direction, row.direction) << i;
        EXPECT_EQ(p.datatype, row.datatype) << i;
        if (row.valueText) EXPECT_STREQ(p.valueText, row.valueText);
        else EXPECT_EQ(p.valueText, nullptr) << i;
        EXPECT_EQ(p.flags, 0x400u) << i;
        EXPECT_EQ(p.variable, nullptr) << i;
        EXPECT_EQ(p.spare1, 0) << i;
        EXPECT_EQ(p.spare2, 0) << i;
    }
    EXPECT_TRUE(checks.reports().empty()) << "every description passes the patch-store check";
}

TEST_F(ModuleDsp, WritesOnlyItsFieldsAndFlagsExactly0x400) {
    CheckRecorder checks;
    int variable = 0;
    const char kept[] = "kept";
    // Three different starting values must all end as 0x400, which shows that flags is assigned,
    // not combined with what was there: OR-ing into 0xFFFFFFFF would leave every bit set.
    for (uint32_t flags : {0xFFFFFFFFu, IO_PATCH_STORE, IO_REPEAT_LAST | IO_UI_WITH_DSP_PIN}) {
        for (int32_t i = 0; i < 7; ++i) {
            SEPinProperties p;
            p.variable = &variable;
            p.direction = 77;
            p.datatype = 77;
            p.name = kept;
            p.spare1 = 0x1111;
            p.valueText = kept;
            p.flags = flags;
            p.spare2 = 0x2222;
            ASSERT_TRUE(dsp->DescribePin(i, &p));
            EXPECT_EQ(p.flags, 0x400u) << i;
            EXPECT_EQ(p.variable, &variable) << i;
            EXPECT_EQ(p.spare1, 0x1111) << i;
            EXPECT_EQ(p.spare2, 0x2222) << i;
            // This compares addresses, not text: only pin 0 has a choice list, so only there is
            // the pointer replaced; the other six keep the caller's pointer.
            EXPECT_EQ(p.valueText == kept, i != 0) << i;
            EXPECT_STREQ(p.name, kTable[i].name);
        }
    }
    EXPECT_TRUE(checks.reports().empty());
}

TEST_F(ModuleDsp, AnIndexOutsideTheTableAnswersFalseAndWritesNothing) {
    CheckRecorder checks;
    // 7 is the first index past the table and -1 the last before it; the extremes catch a bounds
    // check that overflows or drops the sign.
    for (int32_t i : {7, -1, 8, INT32_MIN, INT32_MAX}) {
        SEPinProperties p;
        std::memset(&p, 0x5A, sizeof p);  // no IO_PATCH_STORE among the bits
        SEPinProperties before = p;
        EXPECT_FALSE(dsp->DescribePin(i, &p)) << i;
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << i;
    }
    EXPECT_TRUE(checks.reports().empty());
}

TEST_F(ModuleDsp, OpenInstallsProcessIdleThenAllocatesThePins) {
    // The entry from before Open is kept to prove that Open really replaces it.
    const SEProcessFn nothing = dsp->record()->process;
    std::vector<SEProcessFn> process_at_change;
    host.on_callback = [&](const standin::Call& c, void*) -> std::optional<intptr_t> {
        // The record is sampled during the announcement itself. After Open has returned, the
        // record would look the same whether the entry was stored before or after the host was
        // told.
        if (c.opcode == DH_PROCESS_CHANGED) process_at_change.push_back(dsp->record()->process);
        return std::nullopt;
    };
    dsp->pin_count = 7;
    EXPECT_EQ(dsp->Open(), 0);
    // The order matters: the process change is announced first, then the pin count is asked for.
    EXPECT_EQ(SentOpcodes(host), (std::vector<int32_t>{DH_PROCESS_CHANGED, DH_GET_PIN_COUNT}));
    const SEProcessFn idle = SEModule_base::ProcessMember<Module, &Module::ProcessIdle>().entry;
    EXPECT_NE(idle, nothing);
    EXPECT_EQ(dsp->record()->process, idle);
    EXPECT_EQ(process_at_change, (std::vector<SEProcessFn>{idle})) << "the record showed it first";
    // The void pointer goes back to SEModule_base before the step down to Module; a direct cast to
    // Module would be wrong if the base did not lie at offset 0.
    auto* m = static_cast<Module*>(static_cast<SEModule_base*>(dsp->record()->object));
    EXPECT_EQ(m->CurrentProcessFunction().entry, idle);
    EXPECT_EQ(m->CurrentProcessFunction().adjustment, 0);

    host.ClearLog();
    EXPECT_EQ(dsp->Open(), 0);  // installed already: no change to announce
    EXPECT_EQ(SentOpcodes(host), (std::vector<int32_t>{DH_GET_PIN_COUNT}));
}

TEST_F(ModuleDsp, EachProcessCallSendsOneIdleAndAnswersTheHostsAnswer) {
    dsp->Open();
    // -5 and 0x12345 show that the host's answer comes back with its sign and without being cut to
    // 16 bits.
    for (intptr_t answer : {intptr_t{0}, intptr_t{1}, intptr_t{-5}, intptr_t{0x12345}}) {
        host.ClearLog();
        dsp->idle_answer = answer;
        EXPECT_EQ(dsp->Process(), answer);
        ASSERT_EQ(SentOpcodes(host), (std::vector<int32_t>{DH_IDLE}));
        // The log holds calls in both directions: entry 0 is the host's process call, entry 1 the
        // idle that the module sent in reply.
        const standin::Call& idle = host.log()[1];
        EXPECT_EQ(idle.index, 0);
        EXPECT_EQ(idle.value, 0);
        EXPECT_EQ(idle.ptr, 0);
        EXPECT_EQ(idle.fvalue, 0.0f);
    }
}

TEST(ModuleDspWithoutHost, OpenStillInstallsProcessIdleWhichAnswersZero) {
    auto* record = static_cast<SEModuleRecord*>(makeModule(0, MT_DSP, nullptr, 0));
    ASSERT_NE(record, nullptr);
    const SEProcessFn nothing = record->process;
    EXPECT_EQ(record->dispatcher(record, DSPOP_OPEN, 0, 0, nullptr, 0.0f), 0);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    EXPECT_EQ(record->process, (SEModule_base::ProcessMember<Module, &Module::ProcessIdle>().entry));
    EXPECT_NE(record->process, nothing);
    // The process entry takes the object, while the dispatcher takes the record. With a null host
    // callback there is nobody to ask, so the answer is 0.
    EXPECT_EQ(record->process(record->object), 0);
    EXPECT_EQ(record->dispatcher(record, DSPOP_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST(PinAllocation, ThePolarModulesGuiPinsBindNoPinWhateverTheCount) {
    standin::Host polar{standin::ModuleApi{&getModuleProperties, &makeModule}};
    // The counts lie below, at and above the seven pins described, since the number of pin objects
    // follows the host's answer and not the module's own table.
    for (int32_t count : {1, 3, 7, 8, 100}) {
        standin::DspHalf* dsp = polar.MakeDsp();
        // The count must be set before Open, which is when the module asks for it.
        dsp->pin_count = count;
        dsp->Open();
        auto* m = static_cast<SEModule_base*>(dsp->record()->object);
        ASSERT_EQ(m->PinCount(), count);
        for (int32_t k = 0; k < count; ++k) ExpectUnbound(m, m->PinAt(k), k);
        for (const standin::Call& c : polar.log())
            if (c.direction == standin::Direction::ModuleToHost) {
                // A request for a pin's buffer would mean that a pin object had been bound, so
                // none may appear among the calls sent.
                EXPECT_NE(c.opcode, DH_GET_PIN_BUFFER) << count;
            }
        dsp->Close();
        // One host serves all rounds, so its log is emptied to keep this round's calls out of the
        // next one's check.
        polar.ClearLog();
    }
}

}  // namespace
