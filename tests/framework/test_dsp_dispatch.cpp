// The DSP half's record, dispatcher and process selection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "se_sdk2/se_float_bits.h"
#include "se_sdk2/SEModule_base.h"
#include "tests/support/case_name.h"
#include "tests/support/check_recorder.h"

namespace {

// A half that records which virtual operations ran.
class Recorder : public SEModule_base {
public:
    using SEModule_base::SEModule_base;
    // The trace belongs to the test, not to the half, because ran is destroyed together with the
    // object and could not be read afterwards. A half with no trace set skips this step.
    ~Recorder() override { if (trace) trace->push_back("~Recorder"); }
    void Open() override { ran.push_back("Open"); }
    void Close() override { ran.push_back("Close"); if (trace) trace->push_back("Close"); }
    void OnNotify() override { ran.push_back("OnNotify"); }
    void OnNotifyIndex(int32_t i) override { ran.push_back("OnNotifyIndex " + std::to_string(i)); }
    // The pointer is written as a decimal number, so a host pointer of 0x40 appears as 64. The
    // value is written before the index, following the parameter order of this operation.
    void OnHostMessage(int32_t v, int32_t i, void* p) override {
        ran.push_back("OnHostMessage " + std::to_string(v) + " " + std::to_string(i) + " " +
                      std::to_string(reinterpret_cast<intptr_t>(p)));
    }
    // The call is noted and then passed on to the base, which keeps the rate. Without that second
    // step CurrentSampleRate would still answer the default 44100 after a dispatch. ApplyBlockSize
    // forwards for the same reason.
    void ApplySampleRate(float r) override { ran.push_back("ApplySampleRate"); SEModule_base::ApplySampleRate(r); }
    void ApplyBlockSize(int32_t s) override { ran.push_back("ApplyBlockSize"); SEModule_base::ApplyBlockSize(s); }
    // Only index 0 is described. Any other index is noted and answered false with the record left
    // as it came, which lets a test see what is checked when nothing was filled in.
    bool DescribePin(int32_t index, SEPinProperties* p) override {
        ran.push_back("DescribePin " + std::to_string(index));
        if (index != 0) return false;
        p->flags = describe_flags;
        p->direction = describe_direction;
        return true;
    }
    // The two members answer different numbers, so a call through a record's process pointer shows
    // which of them is installed.
    intptr_t ProcessA() { return 11; }
    intptr_t ProcessB() { return 22; }
    uint32_t describe_flags = 0;
    int32_t describe_direction = DR_IN;
    std::vector<std::string> ran;
    // Not owned. It must outlive the half, since the destructor still writes to it.
    std::vector<std::string>* trace = nullptr;
};

// Calls through the function pointer in the record, as a host does, so the static entry and its
// way back to the object are exercised along with the operation.
intptr_t Dispatch(SEModule_base& m, int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                  float fvalue = 0.0f) {
    SEModuleRecord* r = m.Record();
    return r->dispatcher(r, opcode, index, value, ptr, fvalue);
}

TEST(DspRecord, FreshHalfHasItsRecordAndDefaults) {
    // The second constructor argument comes back as hostValue, so a value other than zero is used
    // to tell it from a cleared field.
    Recorder m(nullptr, 99);
    const SEModuleRecord* r = m.Record();
    EXPECT_EQ(r->magic, 0x5345504Cu);
    EXPECT_EQ(r->version, SE_RECORD_VERSION);
    EXPECT_EQ(r->hostValue, 99);
    EXPECT_EQ(r->object, &m);
    EXPECT_EQ(r->spare, 0);
    for (int32_t w : r->reserved) EXPECT_EQ(w, 0);
    EXPECT_EQ(r->dispatcher, &SEModule_base::DispatchEntry);
    EXPECT_EQ(r->event, &SEModule_base::EventEntry);
    EXPECT_EQ(m.CurrentSampleRate(), 44100.0f);
    EXPECT_EQ(m.CurrentBlockSize(), 1024);
    EXPECT_EQ(m.PinCount(), 0);
    EXPECT_EQ(r->process, m.CurrentProcessFunction().entry);
    EXPECT_EQ(m.CurrentProcessFunction().adjustment, 0);
    EXPECT_EQ(r->process(r->object), 0);  // ProcessNothing
}

// One dispatch and its expected result. The pointer is held as an integer so that the table can
// give plain numbers, and it is cast just before the call.
struct OpcodeCase {
    const char* name;
    int32_t opcode, index, value;
    intptr_t ptr;
    float fvalue;
    std::vector<std::string> ran;
    intptr_t answer;
};
// GoogleTest finds this overload by argument lookup and prints the name on failure instead of the
// bytes of the struct.
void PrintTo(const OpcodeCase& c, std::ostream* os) { *os << c.name; }

// Opcodes without an operation run nothing and answer 0, down to INT32_MIN. Notify runs OnNotify
// whatever the index, and adds OnNotifyIndex for index 3 but not for 0 or -2. For the host
// message, index 5, value 9 and pointer 0x40 arrive as "9 5 64". The close opcode is not in this
// table because it destroys the half, and the test that uses the table keeps its half on the
// stack.
const OpcodeCase kOpcodes[] = {
    {"open", DSPOP_OPEN, 0, 0, 0, 0.0f, {"Open"}, 0},
    {"set sample rate", DSPOP_SET_SAMPLE_RATE, 0, 12, 0, 48000.0f, {"ApplySampleRate"}, 0},
    {"set block size", DSPOP_SET_BLOCK_SIZE, 0, 64, 0, 3.5f, {"ApplyBlockSize"}, 0},
    {"opcode 4", 4, 0, 0, 0, 0.0f, {}, 0},
    {"opcode 5", 5, 0, 0, 0, 0.0f, {}, 0},
    {"notify", DSPOP_NOTIFY, 0, 0, 0, 0.0f, {"OnNotify"}, 0},
    {"notify of index minus 2", DSPOP_NOTIFY, -2, 0, 0, 0.0f, {"OnNotify"}, 0},
    {"notify of index 3", DSPOP_NOTIFY, 3, 0, 0, 0.0f, {"OnNotify", "OnNotifyIndex 3"}, 0},
    {"opcode 9", 9, 0, 0, 0, 0.0f, {}, 0},
    {"opcode 11", 11, 0, 0, 0, 0.0f, {}, 0},
    {"host message", DSPOP_HOST_MESSAGE, 5, 9, 0x40, 0.0f, {"OnHostMessage 9 5 64"}, 0},
    {"opcode 14", 14, 0, 0, 0, 0.0f, {}, 0},
    {"opcode minus 1", -1, 0, 0, 0, 0.0f, {}, 0},
    {"the lowest opcode", INT32_MIN, 0, 0, 0, 0.0f, {}, 0},
};

class DspOpcodes : public ::testing::TestWithParam<OpcodeCase> {};

TEST_P(DspOpcodes, EachRunsItsOperationAndAnswers) {
    const OpcodeCase& c = GetParam();
    Recorder m(nullptr, 0);
    EXPECT_EQ(Dispatch(m, c.opcode, c.index, c.value, reinterpret_cast<void*>(c.ptr), c.fvalue), c.answer)
        << "opcode " << c.opcode;
    EXPECT_EQ(m.ran, c.ran) << "opcode " << c.opcode;
}

INSTANTIATE_TEST_SUITE_P(Cases, DspOpcodes, ::testing::ValuesIn(kOpcodes), CaseNamed());

// Each call also fills the argument that the other operation reads. If the rate were taken from
// the integer it would be 777, and if the block size were taken from the float it would be 1.
TEST(DspDispatch, SampleRateAndBlockSizeComeFromTheirOwnArgument) {
    Recorder m(nullptr, 0);
    Dispatch(m, DSPOP_SET_SAMPLE_RATE, 0, 777, nullptr, 96000.0f);
    Dispatch(m, DSPOP_SET_BLOCK_SIZE, 0, 256, nullptr, 1.0f);
    EXPECT_EQ(m.CurrentSampleRate(), 96000.0f);
    EXPECT_EQ(m.CurrentBlockSize(), 256);
}

// These two opcodes answer 0 and run nothing, like the ignored ones, but each also reports a check
// of its own. The first pair spells out its type so that the second can be a bare brace list.
TEST(DspDispatch, RejectedOpcodesReportTheirChecks) {
    for (auto [opcode, id] : {std::pair<int32_t, se::CheckId>{7, se::check::kRejectedOpcode7},
                              {10, se::check::kRejectedOpcode10}}) {
        // A new recorder for each opcode keeps the report of 7 from being counted for 10.
        CheckRecorder checks;
        Recorder m(nullptr, 0);
        EXPECT_EQ(Dispatch(m, opcode), 0);
        EXPECT_TRUE(checks.Only(id)) << opcode;
        EXPECT_TRUE(m.ran.empty());
    }
}

// The half must come from new, because the close opcode ends its life inside the dispatcher. After
// that call m dangles, so both the order and the destructor are read from the outer trace.
TEST(DspDispatch, CloseRunsCloseThenTheDestructorsAndAnswersOne) {
    std::vector<std::string> trace;
    auto* m = new Recorder(nullptr, 0);
    m->trace = &trace;
    EXPECT_EQ(Dispatch(*m, DSPOP_CLOSE), 1);
    EXPECT_EQ(trace, (std::vector<std::string>{"Close", "~Recorder"}));
}

// The field fails says whether the patch store check is reported. It does not change the answer,
// which is 1 in every case.
struct PatchStoreCase {
    const char* name;
    uint32_t flags;
    int32_t direction;
    bool fails;
};
void PrintTo(const PatchStoreCase& c, std::ostream* os) { *os << c.name; }

// Patch store is reported unless the pin is also private, communicates with the GUI, or is an
// output. The last row shows that a direction of 7 does not count as an output, and that a further
// flag such as IO_REPEAT_LAST excuses nothing.
const PatchStoreCase kPatchStores[] = {
    {"patch store on an input", IO_PATCH_STORE, DR_IN, true},
    {"patch store private", IO_PATCH_STORE | IO_PRIVATE, DR_IN, false},
    {"patch store with the GUI", IO_PATCH_STORE | IO_UI_COMMUNICATION, DR_IN, false},
    {"patch store on an output", IO_PATCH_STORE, DR_OUT, false},
    {"no flags", 0, DR_IN, false},
    {"patch store and repeat on an unknown direction", IO_PATCH_STORE | IO_REPEAT_LAST, 7, true},
};

class DescribePin : public ::testing::TestWithParam<PatchStoreCase> {};

TEST_P(DescribePin, AppliesThePatchStoreRule) {
    const PatchStoreCase& c = GetParam();
    CheckRecorder checks;
    Recorder m(nullptr, 0);
    m.describe_flags = c.flags;
    m.describe_direction = c.direction;
    SEPinProperties p{};
    // The answer says that index 0 was described. It stays 1 even where the check is reported.
    EXPECT_EQ(Dispatch(m, DSPOP_DESCRIBE_PIN, 0, 0, &p), 1);
    if (c.fails) EXPECT_TRUE(checks.Only(se::check::kPatchStore)) << c.flags;
    else EXPECT_TRUE(checks.reports().empty()) << c.flags;
}

INSTANTIATE_TEST_SUITE_P(Cases, DescribePin, ::testing::ValuesIn(kPatchStores), CaseNamed());

TEST(DspDispatch, DescribePinAnswersZeroForAnUndescribedIndexAndChecksTheHostsRecord) {
    CheckRecorder checks;
    Recorder m(nullptr, 0);
    SEPinProperties cleared{};
    // The half describes only index 0, so index 5 is answered with 0. The flags are still zero, so
    // the check finds nothing to report.
    EXPECT_EQ(Dispatch(m, DSPOP_DESCRIBE_PIN, 5, 0, &cleared), 0);
    EXPECT_TRUE(checks.reports().empty());
    // The record is not cleared by the half: what the host passed is checked.
    SEPinProperties dirty{};
    dirty.flags = IO_PATCH_STORE;
    EXPECT_EQ(Dispatch(m, DSPOP_DESCRIBE_PIN, 5, 0, &dirty), 0);
    EXPECT_TRUE(checks.Only(se::check::kPatchStore));
}

TEST(DspDispatch, ProcessMemberRecordIsSharedAndNamesTheLastRequester) {
    Recorder a(nullptr, 0), b(nullptr, 0);
    // One info record serves all halves, so its address field must be read before another half
    // asks. That is why member_a is saved before b makes its request.
    auto* info_a = reinterpret_cast<SEProcessMemberInfo*>(Dispatch(a, DSPOP_GET_PROCESS_MEMBER));
    ASSERT_NE(info_a, nullptr);
    EXPECT_EQ(info_a->count, 1);
    EXPECT_EQ(info_a->size, static_cast<int32_t>(sizeof(SEProcessMember)));
    EXPECT_EQ(info_a->kind, 1002);
    auto* member_a = static_cast<SEProcessMember*>(info_a->address);
    EXPECT_EQ(member_a->entry, a.Record()->process);
    EXPECT_EQ(member_a->adjustment, 0);
    // The second half runs another member: the record names that half's own.
    const SEProcessMember pb = SEModule_base::ProcessMember<Recorder, &Recorder::ProcessB>();
    b.SelectProcessFunction(pb);
    // This request rewrites the record that info_a also points to. The pointers to the infos are
    // therefore equal, while the address no longer is member_a.
    auto* info_b = reinterpret_cast<SEProcessMemberInfo*>(Dispatch(b, DSPOP_GET_PROCESS_MEMBER));
    EXPECT_EQ(info_b, info_a);
    EXPECT_NE(info_b->address, member_a);
    auto* member_b = static_cast<SEProcessMember*>(info_b->address);
    EXPECT_EQ(member_b->entry, pb.entry);
    EXPECT_EQ(member_b->entry, b.Record()->process);
    EXPECT_EQ(member_b->entry(b.Record()->object), 22);
    // It is the half's member itself, not a copy: it follows a new selection.
    const SEProcessMember pa = SEModule_base::ProcessMember<Recorder, &Recorder::ProcessA>();
    b.SelectProcessFunction(pa);
    EXPECT_EQ(member_b->entry, pa.entry);
    EXPECT_EQ(member_a->entry, a.Record()->process) << "the first half's member is untouched";
}

// A null record is turned away before the virtual DescribePin runs. Index 0 matters most here,
// because Recorder would write through the pointer for it.
TEST(DspDispatch, DescribePinWithoutARecordAnswersZeroAndDescribesNothing) {
    CheckRecorder checks;
    Recorder m(nullptr, 0);
    for (int32_t index : {0, 1, -1}) EXPECT_EQ(Dispatch(m, DSPOP_DESCRIBE_PIN, index, 0, nullptr), 0) << index;
    EXPECT_TRUE(m.ran.empty());
    EXPECT_TRUE(checks.reports().empty());
}

// The host's view of a half while it selects process members.
struct SelectFixture : ::testing::Test {
    // The process pointer that the record held at the moment of each change, taken inside the
    // callback. Reading it after the selection would not show whether the record was updated
    // before the host was told.
    std::vector<SEProcessFn> process_at_change;
    // A plain function pointer has no room for the fixture, so the callback finds it through
    // Active.
    static intptr_t SE_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float fvalue) {
        auto* self = Active();
        if (opcode == DH_PROCESS_CHANGED) {
            self->process_at_change.push_back(static_cast<SEModuleRecord*>(record)->process);
            // The bits are compared because -0.0f equals 0.0f as a number but has a different
            // pattern.
            const uint32_t fbits = se::FloatBits(fvalue);
            // The change carries no arguments.
            EXPECT_EQ(index, 0);
            EXPECT_EQ(value, 0);
            EXPECT_EQ(ptr, nullptr);
            EXPECT_EQ(fbits, 0u);
        }
        // Every opcode is kept, not only the change, so a test that compares the whole list also
        // proves that nothing else was sent.
        self->opcodes.push_back(opcode);
        return 0;
    }
    // The constructor sets this pointer before the test body runs. GoogleTest builds a new fixture
    // for each test, so the callback reaches the current one.
    static SelectFixture*& Active() { static SelectFixture* a; return a; }
    SelectFixture() { Active() = this; }
    std::vector<int32_t> opcodes;
};

TEST_F(SelectFixture, SelectingAnotherMemberSendsOneChangeAfterTheRecordShowsIt) {
    Recorder m(&SelectFixture::Callback, 0);
    const SEProcessMember a = SEModule_base::ProcessMember<Recorder, &Recorder::ProcessA>();
    m.SelectProcessFunction(a);
    // The list holds exactly one entry, so building the half with a callback sent nothing.
    EXPECT_EQ(opcodes, (std::vector<int32_t>{DH_PROCESS_CHANGED}));
    ASSERT_EQ(process_at_change.size(), 1u);
    EXPECT_EQ(process_at_change[0], a.entry);
    EXPECT_EQ(m.Record()->process(m.Record()->object), 11);

    m.SelectProcessFunction(a);  // already installed
    EXPECT_EQ(opcodes.size(), 1u);

    const SEProcessMember b = SEModule_base::ProcessMember<Recorder, &Recorder::ProcessB>();
    m.SelectProcessFunction(b);
    EXPECT_EQ(opcodes.size(), 2u);
    EXPECT_EQ(m.Record()->process(m.Record()->object), 22);
}

// The number of changes goes 1 for the member, 2 for the same entry with adjustment 4, and 3 for
// the null entry. It stays at 3 for the null entry with adjustment 8. The shifted member is only
// installed and compared, never called.
TEST_F(SelectFixture, EqualityNeedsEqualAdjustmentsUnlessTheEntryIsNull) {
    Recorder m(&SelectFixture::Callback, 0);
    SEProcessMember a = SEModule_base::ProcessMember<Recorder, &Recorder::ProcessA>();
    m.SelectProcessFunction(a);
    SEProcessMember shifted = a;
    shifted.adjustment = 4;
    m.SelectProcessFunction(shifted);  // same entry, other adjustment: another member
    EXPECT_EQ(opcodes.size(), 2u);
    EXPECT_EQ(m.CurrentProcessFunction().adjustment, 4);

    m.SelectProcessFunction(SEProcessMember{nullptr, 0});
    EXPECT_EQ(opcodes.size(), 3u);
    m.SelectProcessFunction(SEProcessMember{nullptr, 8});  // null entries are equal whatever the adjustment
    EXPECT_EQ(opcodes.size(), 3u);
    EXPECT_EQ(m.Record()->process, nullptr);
}

// A null callback does not stop a selection: the record still takes the new entry, and only the
// notice to the host is left out.
TEST(DspHostCalls, WithoutACallbackNothingIsSentAndAnswersAreZero) {
    Recorder m(nullptr, 0);
    EXPECT_EQ(m.AskHost(DH_GET_PIN_COUNT, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(m.SampleClock(), 0u);
    const SEProcessMember a = SEModule_base::ProcessMember<Recorder, &Recorder::ProcessA>();
    m.SelectProcessFunction(a);
    EXPECT_EQ(m.Record()->process, a.entry);
}

TEST(DspHostCalls, AskHostPassesTheRecordAndArgumentsAndTheAnswerBack) {
    struct Seen { void* record; int32_t opcode, index, value; void* ptr; float fvalue; };
    // Static, because the callback is a plain function and a local struct can only reach static
    // variables of the enclosing test.
    static Seen seen;
    struct Cb {
        static intptr_t SE_CDECL Call(void* r, int32_t o, int32_t i, int32_t v, void* p, float f) {
            seen = {r, o, i, v, p, f};
            return 0x7654;
        }
    };
    Recorder m(&Cb::Call, 0);
    int cell;
    // The answer differs from the 0 that a half without a callback gets, so it must have come from
    // the callback. Only the address of cell is used, so it needs no value.
    EXPECT_EQ(m.AskHost(DH_PIN_SEND, 3, -4, &cell, 0.0f), 0x7654);
    EXPECT_EQ(seen.record, m.Record());
    EXPECT_EQ(seen.opcode, DH_PIN_SEND);
    EXPECT_EQ(seen.index, 3);
    EXPECT_EQ(seen.value, -4);
    EXPECT_EQ(seen.ptr, &cell);
}

}  // namespace
