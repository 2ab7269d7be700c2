// Pin descriptions, pin objects and the pin allocation of a DSP half's Open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "se_sdk2/SEModule_base.h"
#include "se_sdk2/SEPin.h"
#include "support/probe/probe.h"
#include "tests/support/case_name.h"
#include "tests/support/check_recorder.h"
#include "tests/support/unbound_pin.h"

namespace {

// A half with the descriptions a test gives it. DescribePin writes only the
// fields a description needs: name, direction, datatype, flags, and variable
// and valueText when they are set.
class PinModule : public SEModule_base {
public:
    using SEModule_base::SEModule_base;
    // The index is recorded before the range test, so a refused index also shows in described.
    // With three descriptions a full walk leaves 0, 1, 2, 3 there, and the 3 is the call that
    // ended it.
    bool DescribePin(int32_t index, SEPinProperties* p) override {
        described.push_back(index);
        if (index < 0 || index >= static_cast<int32_t>(descriptions.size())) return false;
        const SEPinProperties& d = descriptions[static_cast<size_t>(index)];
        p->name = d.name;
        p->direction = d.direction;
        p->datatype = d.datatype;
        p->flags = d.flags;
        // A null variable or valueText is not copied, so whatever the caller put in the record
        // stays. QueryClearsTheRecordAndLeavesUnwrittenFieldsZero depends on this to see the
        // clearing.
        if (d.variable != nullptr) p->variable = d.variable;
        if (d.valueText != nullptr) p->valueText = d.valueText;
        return true;
    }
    // The status is read during the call. ReceiveStatus resets a status of 1 afterwards, so a test
    // that looked at the pin later would see 0 and miss the 1.
    void OnPinUpdate(SEPin* pin) override { updates.push_back({pin->Index(), pin->Status()}); }
    SEPin* Pins() const { return m_pins; }

    std::vector<SEPinProperties> descriptions;
    std::vector<int32_t> described;
    std::vector<std::pair<int32_t, int32_t>> updates;  // pin index, status seen in OnPinUpdate
};

// The factory hands out the record, not the object. Pins::Object gets back to the PinModule
// through the record's object field.
void* SE_CDECL MakePinModule(int32_t, int32_t, SEHostCallback callback, intptr_t hostValue) {
    return (new PinModule(callback, hostValue))->Record();
}

// Value initialisation leaves direction at zero and valueText null, so a test that needs another
// direction sets it on the result.
SEPinProperties Desc(int32_t datatype, uint32_t flags = 0, void* variable = nullptr) {
    SEPinProperties p{};
    p.name = "pin";
    p.datatype = datatype;
    p.flags = flags;
    p.variable = variable;
    return p;
}

struct Sent {
    int32_t opcode, index, value;
    intptr_t ptr;
    bool operator==(const Sent& o) const {
        return opcode == o.opcode && index == o.index && value == o.value && ptr == o.ptr;
    }
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "{" << s.opcode << ", " << s.index << ", " << s.value << ", " << s.ptr << "}";
}

// The host stand-in with test halves made in-process.
struct Pins : ::testing::Test {
    // gtest builds a new fixture for each test, so a host and its log are not shared between
    // tests. Several Open calls within one test do share them.
    standin::Host host{standin::ModuleApi{nullptr, &MakePinModule}};

    // A half with these descriptions, opened with the host's pin count.
    PinModule* Open(const std::vector<SEPinProperties>& descriptions, int32_t count,
                    standin::DspHalf** half = nullptr) {
        standin::DspHalf* dsp = host.MakeDsp();
        PinModule* m = Object(dsp);
        // The descriptions and the pin count must be in place before dsp->Open(), because the open
        // asks for the count and walks the descriptions.
        m->descriptions = descriptions;
        dsp->pin_count = count;
        dsp->Open();
        if (half) *half = dsp;
        return m;
    }
    static PinModule* Object(standin::DspHalf* dsp) {
        // The downcast holds because MakePinModule, which creates PinModule objects, is the
        // factory this fixture gives to the host.
        return static_cast<PinModule*>(static_cast<SEModule_base*>(dsp->record()->object));
    }
    // What the halves sent to the host so far; the log is cleared.
    std::vector<Sent> TakeSent() {
        // Reading consumes: a second call returns just what was sent since the first. Tests also
        // call this for its side effect, to drop the traffic of an open before the step they
        // check.
        std::vector<Sent> sent;
        for (const standin::Call& c : host.log())
            if (c.direction == standin::Direction::ModuleToHost) {
                // Sent has no float field, so the float argument is checked here instead. A
                // non-zero one fails the test that collected the log.
                EXPECT_EQ(c.fvalue, 0.0f);
                sent.push_back({c.opcode, c.index, c.value, c.ptr});
            }
        host.ClearLog();
        return sent;
    }
    // This goes through TakeSent and so empties the log too. A test that needs other opcodes from
    // the same stretch has to call TakeSent itself and filter the result.
    std::vector<int32_t> BufferRequests() {
        std::vector<int32_t> indices;
        for (const Sent& s : TakeSent())
            if (s.opcode == DH_GET_PIN_BUFFER) indices.push_back(s.index);
        return indices;
    }
};

// Tells a pin's own storage from a module variable: the address must lie from the pin's first byte
// up to, but not including, the byte after its last. A null address gives false.
bool InsidePin(const SEPin& pin, const void* p) {
    const char* c = static_cast<const char*>(p);
    return c >= reinterpret_cast<const char*>(&pin) && c < reinterpret_cast<const char*>(&pin) + sizeof pin;
}

// ---------------------------------------------------------------------------
// Descriptions

TEST(PinProperties, QueryClearsTheRecordAndLeavesUnwrittenFieldsZero) {
    PinModule m(nullptr, 0);
    m.descriptions = {Desc(DT_REAL, IO_UI_COMMUNICATION)};
    m.descriptions[0].direction = DR_OUT;
    SEPinProperties p;
    // The fill makes each byte non-zero, so a field that reads as zero afterwards was cleared by
    // the query and did not merely happen to be zero.
    std::memset(&p, 0xA5, sizeof p);
    ASSERT_TRUE(m.QueryPinProperties(0, &p));
    EXPECT_EQ(p.variable, nullptr);
    EXPECT_EQ(p.spare1, 0);
    EXPECT_EQ(p.valueText, nullptr);
    EXPECT_EQ(p.spare2, 0);
    EXPECT_STREQ(p.name, "pin");
    EXPECT_EQ(p.direction, DR_OUT);
    EXPECT_EQ(p.datatype, DT_REAL);
    EXPECT_EQ(p.flags, IO_UI_COMMUNICATION);

    std::memset(&p, 0xA5, sizeof p);
    // There is one description, so index 1 is refused. The record must still come back cleared,
    // without a trace of the 0xA5 fill.
    EXPECT_FALSE(m.QueryPinProperties(1, &p));
    const SEPinProperties zero{};
    EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0);
}

// ---------------------------------------------------------------------------
// Allocation

TEST_F(Pins, ACountOfZeroOrLessGivesNoArrayAndNoSetup) {
    for (int32_t count : {0, -1, INT32_MIN}) {
        // A recorder for each count keeps the reports apart. The single kind of report expected
        // comes from PinAt(0) on a half without an array; the open itself must add no other.
        CheckRecorder checks;
        PinModule* m = Open({Desc(DT_FSAMPLE), Desc(DT_REAL, IO_REPEAT_LAST)}, count);
        EXPECT_EQ(m->Pins(), nullptr) << count;
        EXPECT_EQ(m->PinCount(), 0);
        EXPECT_EQ(TakeSent(), (std::vector<Sent>{{DH_GET_PIN_COUNT, 0, 0, 0}})) << "no DH_GET_PIN_BUFFER";
        EXPECT_EQ(m->described, (std::vector<int32_t>{0})) << "the walk stops at once";
        EXPECT_EQ(m->PinAt(0), nullptr);
        EXPECT_TRUE(checks.Only(se::check::kPinsExist));
    }
}

// A host that answers DH_GET_PIN_COUNT and can make the allocations after that
// answer fail, until a check is reported: the recording handler needs storage.
struct FailingCountHost {
    // The members are static because the host callback and the check handler are plain function
    // pointers and carry no pointer to an object of this type.
    static int32_t count;
    static bool fail_after_count;
    static std::vector<int32_t> opcodes;
    static se::CheckHandler recorder;
    static intptr_t SE_CDECL Callback(void*, int32_t opcode, int32_t, int32_t, void*, float) {
        // The opcode is stored before the failure is switched on. The test reserves room as well,
        // so that a later opcode can be stored while allocations fail.
        opcodes.push_back(opcode);
        if (opcode != DH_GET_PIN_COUNT) return 0;
        // The switch is set while the count is being answered, so the half's next allocation, the
        // one for its pins, is the first to fail. A false value here leaves allocation working.
        seprobe::FailAllocations(fail_after_count);
        return count;
    }
    static void Report(const char* expression, const char* file, int line) {
        // Allocation has to work again before the report is passed on, or the recorder could not
        // store it.
        seprobe::FailAllocations(false);
        recorder(expression, file, line);
    }
};
int32_t FailingCountHost::count = 0;
bool FailingCountHost::fail_after_count = false;
std::vector<int32_t> FailingCountHost::opcodes;
se::CheckHandler FailingCountHost::recorder = nullptr;

TEST(PinAllocation, ACountWhosePinArrayCannotBeHadIsReportedAndGivesNoPins) {
    struct Row {
        const char* what;
        int32_t count;
        bool fail_storage;
    };
    std::vector<Row> rows = {{"no storage for 3 pins", 3, true}};
    // On a 32-bit leg the largest count's array does not fit in the address
    // space; on a wider one it would be tried for real.
    if (sizeof(void*) == 4) rows.push_back({"INT32_MAX pins", INT32_MAX, false});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        PinModule m(&FailingCountHost::Callback, 0);
        m.descriptions = {Desc(DT_REAL), Desc(DT_REAL, IO_REPEAT_LAST)};
        // DescribePin appends to described. With room reserved, an unwanted call while allocations
        // fail would show up as a failed expectation, not as an exception from the vector.
        m.described.reserve(8);
        FailingCountHost::opcodes.clear();
        FailingCountHost::opcodes.reserve(8);
        FailingCountHost::count = r.count;
        FailingCountHost::fail_after_count = r.fail_storage;
        CheckRecorder checks;
        // The order matters: CheckRecorder installs its handler first, then Report takes its place
        // and keeps the old one to forward to. The other way round, reports would bypass Report
        // and allocation would still be failing.
        FailingCountHost::recorder = se::SetCheckHandler(&FailingCountHost::Report);
        SEModuleRecord* record = m.Record();
        EXPECT_EQ(record->dispatcher(record, DSPOP_OPEN, 0, 0, nullptr, 0.0f), 0);
        // If no check was reported, Report did not run and allocations would still fail. Switching
        // them on here lets the expectations below build their messages.
        seprobe::FailAllocations(false);
        se::SetCheckHandler(FailingCountHost::recorder);
        EXPECT_TRUE(checks.Only(se::check::kPinStorage)) << ::testing::PrintToString(checks.reports());
        EXPECT_EQ(m.Pins(), nullptr);
        EXPECT_EQ(m.PinCount(), 0);
        EXPECT_TRUE(m.described.empty()) << "no pins: no description is read";
        // The count is the one request made. Without pins there is nothing to ask a buffer for.
        EXPECT_EQ(FailingCountHost::opcodes, std::vector<int32_t>{DH_GET_PIN_COUNT});
        // A later open with a count that fits binds as usual.
        FailingCountHost::count = 2;
        FailingCountHost::fail_after_count = false;
        // The report of the failed open is dropped, so the last expectation covers the second open
        // alone. It uses the same half, which shows that the failure left it able to open again.
        checks.clear();
        record->dispatcher(record, DSPOP_OPEN, 0, 0, nullptr, 0.0f);
        EXPECT_EQ(m.PinCount(), 2);
        EXPECT_EQ(m.Pins()[1].DataType(), DT_REAL);
        EXPECT_TRUE(checks.reports().empty());
    }
}

TEST_F(Pins, RepeatLastGivesTheLeftoverPinsTheLastDescriptionsType) {
    // A REAL DSP pin, a GUI-only pin, then an audio pin that repeats.
    PinModule* m = Open({Desc(DT_REAL), Desc(DT_REAL, IO_UI_COMMUNICATION), Desc(DT_FSAMPLE, IO_REPEAT_LAST)}, 3);
    ASSERT_EQ(m->PinCount(), 3);
    // Description 0 takes DSP pin 0, description 1 is skipped as GUI-only, and description 2 takes
    // DSP pin 1. Index 3 is refused and ends the walk, then 2 is read again for the leftover pin
    // 2.
    EXPECT_EQ(m->described, (std::vector<int32_t>{0, 1, 2, 3, 2}));
    EXPECT_EQ(BufferRequests(), (std::vector<int32_t>{1, 2}));
    SEPin* p = m->Pins();
    EXPECT_EQ(p[0].DataType(), DT_REAL);
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(p[k].Index(), k);
        EXPECT_EQ(p[k].Module(), m);
        EXPECT_TRUE(InsidePin(p[k], p[k].ValuePtr())) << "own storage of pin " << k;
    }
    EXPECT_EQ(p[1].DataType(), DT_FSAMPLE);
    EXPECT_EQ(p[2].DataType(), DT_FSAMPLE);
    EXPECT_NE(p[1].ValuePtr(), p[2].ValuePtr());
    // An audio pin's value is itself a buffer address, so ValuePtr points to a float pointer and
    // one dereference yields the buffer.
    EXPECT_NE(*static_cast<float* const*>(p[2].ValuePtr()), nullptr) << "the host's buffer for pin 2";
}

TEST_F(Pins, RepeatLastGivesTheLeftoverPinsTheirOwnStorageNotTheLastVariable) {
    float variable = 1.5f;
    // With four pins and two descriptions, pins 2 and 3 are left over. If they took the variable
    // as well, three pins would write their values to the same float.
    PinModule* m = Open({Desc(DT_REAL), Desc(DT_REAL, IO_REPEAT_LAST, &variable)}, 4);
    SEPin* p = m->Pins();
    EXPECT_EQ(p[1].ValuePtr(), &variable) << "the description's own pin";
    for (int32_t k = 2; k < 4; ++k) {
        EXPECT_EQ(p[k].DataType(), DT_REAL) << k;
        EXPECT_TRUE(InsidePin(p[k], p[k].ValuePtr())) << "own storage of pin " << k;
    }
}

// The guide's example of the two index systems (docs/writing-a-module.md,
// section 4): with a GUI-only Mode first, DSP index 1 is Out (description 2)
// and DSP index 2 is Gain (description 3), whose value is its variable.
TEST_F(Pins, TheDspIndexSkipsAGuiOnlyPinAsTheGuideShows) {
    float gain = 0.5f;
    PinModule* m = Open({Desc(DT_CHOICE, IO_UI_COMMUNICATION), Desc(DT_FSAMPLE), Desc(DT_FSAMPLE),
                         Desc(DT_REAL, 0, &gain)},
                        3);
    ASSERT_EQ(m->PinCount(), 3);
    EXPECT_EQ(BufferRequests(), (std::vector<int32_t>{0, 1})) << "In and Out: DSP pins 0 and 1";
    EXPECT_EQ(m->PinAt(1)->DataType(), DT_FSAMPLE) << "Out";
    EXPECT_NE(*static_cast<float* const*>(m->PinAt(1)->ValuePtr()), nullptr) << "the host's buffer for Out";
    EXPECT_EQ(m->PinAt(2)->ValuePtr(), &gain) << "Gain, description 3";
    EXPECT_EQ(m->PinAt(2)->Index(), 2);
}

TEST_F(Pins, RepeatLastOnAGuiOnlyLastDescriptionBindsNoLeftoverPin) {
    // The last description gets no DSP pin, so there is nothing to repeat.
    PinModule* m = Open({Desc(DT_REAL), Desc(DT_FSAMPLE, IO_UI_COMMUNICATION | IO_REPEAT_LAST)}, 3);
    ASSERT_EQ(m->PinCount(), 3);
    EXPECT_EQ(m->Pins()[0].DataType(), DT_REAL);
    for (int32_t k = 1; k < 3; ++k) ExpectUnbound(m, &m->Pins()[k], k);
    // The last description is an audio one, so a pin bound to it by mistake would show up here as
    // a buffer request.
    EXPECT_TRUE(BufferRequests().empty());
}

TEST_F(Pins, SurplusDescriptionsStayUnboundAndRepeatLastChangesNothing) {
    // The four flag combinations must give the same result: with a single pin, description 0 takes
    // it and no pin is left over for a repeat.
    for (uint32_t first : {0u, IO_REPEAT_LAST}) {
        for (uint32_t second : {0u, IO_REPEAT_LAST}) {
            PinModule* m = Open({Desc(DT_REAL, first), Desc(DT_FSAMPLE, second)}, 1);
            ASSERT_EQ(m->PinCount(), 1);
            EXPECT_EQ(m->Pins()[0].DataType(), DT_REAL);
            // The description read again is the one before the index where the walk stopped: 0
            // after stopping at 1 here, as it was 2 after stopping at 3 in the three-pin case
            // above.
            EXPECT_EQ(m->described, (std::vector<int32_t>{0, 1, 0})) << "the second is read, the first read again";
            EXPECT_TRUE(BufferRequests().empty());
        }
    }
}

TEST_F(Pins, OneDescriptionForFourPinsBindsOnlyTheFirst) {
    float variable = 2.5f;
    PinModule* m = Open({Desc(DT_REAL, 0, &variable)}, 4);
    ASSERT_EQ(m->PinCount(), 4);
    EXPECT_EQ(m->Pins()[0].ValuePtr(), &variable);
    EXPECT_EQ(m->Pins()[0].DataType(), DT_REAL);
    // The description lacks IO_REPEAT_LAST, so pins 1 to 3 exist in the array and count in
    // PinCount, but stay unbound.
    for (int32_t k = 1; k < 4; ++k) ExpectUnbound(m, &m->Pins()[k], k);
}

TEST_F(Pins, OnlyGuiPinsWithoutTheDspFlagGetNoPin) {
    // Each description has its own data type, so a pin's type tells which description it came
    // from. The third is skipped, so the fourth lands on pin 2 and pin 3 has none left.
    PinModule* m = Open({Desc(6, IO_UI_COMMUNICATION | IO_UI_WITH_DSP_PIN), Desc(8, IO_UI_WITH_DSP_PIN),
                         Desc(4, IO_UI_COMMUNICATION), Desc(0)},
                        4);
    const SEPin* p = m->Pins();
    EXPECT_EQ(p[0].DataType(), 6);
    EXPECT_EQ(p[1].DataType(), 8);
    EXPECT_EQ(p[2].DataType(), DT_CHOICE) << "the fourth description";
    ExpectUnbound(m, &m->Pins()[3], 3);
}

// ---------------------------------------------------------------------------
// Setup

struct StorageCase {
    int32_t datatype;
    int bytes;  // own storage cleared, 0: no value address
};
void PrintTo(const StorageCase& c, std::ostream* os) { *os << "data type " << c.datatype; }

// The rows include values below zero, which must be kept as the pin's type and give no value
// address. No row is an audio type, since the test expects no request to the host.
const StorageCase kStorages[] = {{0, 2}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {6, 4}, {7, 0}, {8, 4}, {9, 0}, {-1, 0}, {INT32_MIN, 0}};

struct PinSetup : Pins, ::testing::WithParamInterface<StorageCase> {};

TEST_P(PinSetup, KeepsTheStorageOfEachDataType) {
    const StorageCase& c = GetParam();
    // A count of zero yields a half without pins of its own. The pin under test is a local one,
    // set up by hand.
    PinModule* m = Open({}, 0);
    TakeSent();
    SEPin pin;
    uint32_t variable = 0;
    // This first setup leaves a variable and a status behind, so the later ones must replace both.
    // A status of 7 is used because ReceiveStatus would reset a 1 by itself.
    pin.Setup(m, 3, DT_REAL, &variable);
    pin.ReceiveStatus(7);
    // Dirty the storage through the value address of an own-storage setup.
    pin.Setup(m, 3, 8, nullptr);
    // Type 8 has four bytes of own storage, the largest size in the table, so this dirties
    // whatever a smaller type uses afterwards.
    std::memset(pin.ValuePtr(), 0xFF, 4);
    pin.ReceiveStatus(7);

    pin.Setup(m, 5, c.datatype, nullptr);
    EXPECT_EQ(pin.Module(), m);
    EXPECT_EQ(pin.Index(), 5);
    EXPECT_EQ(pin.DataType(), c.datatype);
    EXPECT_EQ(pin.Status(), 0) << c.datatype;
    if (c.bytes == 0) {
        EXPECT_EQ(pin.ValuePtr(), nullptr) << c.datatype;
    } else {
        ASSERT_TRUE(InsidePin(pin, pin.ValuePtr())) << c.datatype;
        const unsigned char zero[4] = {0, 0, 0, 0};
        // The comparison covers just the bytes the type uses: for type 0 that is two, and the test
        // makes no demand on the bytes after them.
        EXPECT_EQ(std::memcmp(pin.ValuePtr(), zero, static_cast<size_t>(c.bytes)), 0) << c.datatype;
    }
    EXPECT_TRUE(TakeSent().empty()) << "only audio pins ask the host";
}

INSTANTIATE_TEST_SUITE_P(DataTypes, PinSetup, ::testing::ValuesIn(kStorages),
                         [](const ::testing::TestParamInfo<StorageCase>& info) {
                             // A gtest parameter name may hold only letters, digits and
                             // underscores, and the negative types bring a minus sign, so the
                             // number goes through SpelledName.
                             return "DataType" + SpelledName(std::to_string(info.param.datatype));
                         });

TEST_F(Pins, AnAudioPinAsksForItsBufferUnlessItHasAVariable) {
    standin::DspHalf* dsp = nullptr;
    PinModule* m = Open({}, 0, &dsp);
    TakeSent();
    SEPin pin;
    pin.Setup(m, 4, DT_FSAMPLE, nullptr);
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].opcode, DH_GET_PIN_BUFFER);
    EXPECT_EQ(sent[0].index, 4);
    // The pin's own storage holds the address the host answered with, so the pin and the host look
    // at the same buffer.
    EXPECT_EQ(*static_cast<float* const*>(pin.ValuePtr()), dsp->buffers.Get(4));
    EXPECT_TRUE(InsidePin(pin, pin.ValuePtr()));

    float* variable = nullptr;
    pin.Setup(m, 4, DT_FSAMPLE, &variable);
    // With a variable the module supplies the buffer address itself, so the host is not asked and
    // the pin's value address is that variable.
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(pin.ValuePtr(), &variable);

    dsp->buffers_null = true;  // a host without a buffer
    pin.Setup(m, 4, DT_FSAMPLE, nullptr);
    // The value address stays valid when the host has no buffer; it is the pointer stored there
    // that is null. Code that reads samples has to test the inner pointer.
    EXPECT_EQ(*static_cast<float* const*>(pin.ValuePtr()), nullptr);
}

// ---------------------------------------------------------------------------
// Pin operations

TEST_F(Pins, SendAndQueryPassThePinsIndexAndTheHostsAnswer) {
    standin::DspHalf* dsp = nullptr;
    PinModule* m = Open({Desc(DT_REAL), Desc(DT_REAL)}, 2, &dsp);
    TakeSent();
    SEPin* pin = m->PinAt(1);
    dsp->send_answer = 0x5150;
    EXPECT_EQ(pin->Send(0x1234, -7), 0x5150);
    // The first argument of Send travels in ptr and the second in value, with the pin's index
    // between opcode and value.
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{DH_PIN_SEND, 1, -7, 0x1234}}));
    dsp->query_answer = 0;
    EXPECT_FALSE(pin->Query());
    // A negative answer counts as true: Query tests for non-zero, not for a positive number or for
    // 1.
    dsp->query_answer = -3;
    EXPECT_TRUE(pin->Query());
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{DH_PIN_QUERY, 1, 0, 0}, {DH_PIN_QUERY, 1, 0, 0}}));
}

struct ClockCase {
    const char* name;
    uint32_t at;
    bool fails;
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

// The test sets the clock to 1000, so a time equal to the clock passes and 999 is the nearest one
// that is reported.
const ClockCase kSendClocks[] = {
    {"the clock", 1000, false},
    {"one after", 1001, false},
    {"one before", 999, true},
    {"0", 0, true},
};

struct PinSendAt : Pins, ::testing::WithParamInterface<ClockCase> {};

TEST_P(PinSendAt, ChecksTheClockAndSendsEitherWay) {
    const ClockCase& c = GetParam();
    standin::DspHalf* dsp = nullptr;
    PinModule* m = Open({Desc(DT_REAL)}, 1, &dsp);
    TakeSent();
    dsp->sample_clock = 1000;
    dsp->send_answer = 9;
    CheckRecorder checks;
    EXPECT_EQ(m->PinAt(0)->SendAt(c.at, 42), 9);
    // The clock is asked for before the send. The time goes in ptr and the value in value, and a
    // time that fails the check is still sent unchanged, with the host's answer returned.
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{DH_GET_SAMPLE_CLOCK, 0, 0, 0},
                                              {DH_PIN_SEND_TIMED, 0, 42, static_cast<intptr_t>(c.at)}}))
        << c.at;
    if (c.fails) EXPECT_TRUE(checks.Only(se::check::kSendClock)) << c.at;
    else EXPECT_TRUE(checks.reports().empty()) << c.at;
}

INSTANTIATE_TEST_SUITE_P(Cases, PinSendAt, ::testing::ValuesIn(kSendClocks), CaseNamed());

struct AudioPin : Pins {
    standin::DspHalf* dsp = nullptr;
    PinModule* m = nullptr;
    void SetUp() override {
        dsp = host.MakeDsp();
        m = Object(dsp);
        m->descriptions = {Desc(DT_FSAMPLE), Desc(DT_REAL)};
        dsp->pin_count = 3;  // pin 2: no description reaches it
        float* buffer = dsp->buffers.Get(0);
        // Element k holds 10 + k, so a sample tells its position: 13 can come only from element 3.
        for (int k = 0; k < 16; ++k) buffer[k] = 10.0f + static_cast<float>(k);
        dsp->base_clocks[0] = 100;
        dsp->Open();
        // With a base clock of 100 and a block of 16, clocks 100 to 115 are inside the block,
        // which is the range the tests below probe from both sides.
        dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, 16);
        // The open and the block size leave entries in the log. Clearing them lets a test compare
        // TakeSent with the requests of CurrentSample alone.
        host.ClearLog();
    }
};

TEST_F(AudioPin, CurrentSampleReadsTheElementAtClockMinusBase) {
    CheckRecorder checks;
    dsp->sample_clock = 103;
    // Clock 103 less base 100 is position 3, and element 3 holds 13.
    EXPECT_EQ(m->PinAt(0)->CurrentSample(), 13.0f);
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{DH_GET_BUFFER_BASE_CLOCK, 0, 0, 0}, {DH_GET_SAMPLE_CLOCK, 0, 0, 0}}));
    dsp->sample_clock = 100;
    EXPECT_EQ(m->PinAt(0)->CurrentSample(), 10.0f);
    dsp->sample_clock = 115;  // the block's last sample
    EXPECT_EQ(m->PinAt(0)->CurrentSample(), 25.0f);
    EXPECT_TRUE(checks.reports().empty());
}

TEST_F(Pins, CurrentSampleReadsThroughTheModulesVariable) {
    // The buffer address lives in a module variable that the description names.
    float samples[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    float* buffer = samples;
    standin::DspHalf* dsp = nullptr;
    PinModule* m = Open({Desc(DT_FSAMPLE, 0, &buffer)}, 1, &dsp);
    dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, 4);
    dsp->base_clocks[0] = 20;
    dsp->sample_clock = 22;
    CheckRecorder checks;
    EXPECT_EQ(m->PinAt(0)->ValuePtr(), &buffer);
    EXPECT_EQ(m->PinAt(0)->CurrentSample(), 3.0f);
    // CurrentSample must fetch the address from the variable on each call. The position stays 22 -
    // 20 = 2, now counted from samples[1], which gives samples[3]. A clock of 23 would still be
    // inside the block of 4 but past the end of samples.
    buffer = samples + 1;  // the module moved its buffer
    EXPECT_EQ(m->PinAt(0)->CurrentSample(), 4.0f);
    EXPECT_TRUE(checks.reports().empty());
}

TEST_F(AudioPin, APositionOutsideTheBlockAnswersZeroAfterAReport) {
    // Clock 116 gives position 16, equal to the block size. Clock 99 gives 99 - 100, which is
    // 4294967295 in unsigned 32-bit arithmetic, so a clock before the base also lands beyond the
    // block.
    for (uint32_t clock : {116u, 99u, 0u}) {  // one past the block; before the base (wraps around)
        CheckRecorder checks;
        dsp->sample_clock = clock;
        EXPECT_EQ(m->PinAt(0)->CurrentSample(), 0.0f) << clock;
        EXPECT_TRUE(checks.Only(se::check::kSamplePosition)) << clock;
    }
}

TEST_F(AudioPin, ANullBufferAnswersZero) {
    SEPin pin;
    // The flag must be set before Setup, since the pin asks for its buffer there and not when a
    // sample is read.
    dsp->buffers_null = true;
    pin.Setup(m, 0, DT_FSAMPLE, nullptr);
    // Position 3 is inside the block, so the null buffer is the one cause of the zero, and it is
    // answered without a report.
    dsp->sample_clock = 103;
    CheckRecorder checks;
    EXPECT_EQ(pin.CurrentSample(), 0.0f);
    EXPECT_TRUE(checks.reports().empty());
}

TEST_F(AudioPin, APinOfAnotherTypeReadsNothing) {
    // Pin 1 is a DT_REAL pin and pin 2 is unbound. The type is checked before the clocks are
    // requested, so the log stays empty.
    for (SEPin* pin : {m->PinAt(1), m->PinAt(2)}) {
        CheckRecorder checks;
        EXPECT_EQ(pin->CurrentSample(), 0.0f);
        EXPECT_TRUE(checks.Only(se::check::kSampleType));
        EXPECT_TRUE(TakeSent().empty()) << "nothing asked, nothing read";
    }
    SEPin unbound;  // never set up: a type that stores nothing, no half
    CheckRecorder checks;
    // This pin has no half to reach a host through, so the type check has to answer before the
    // module is used.
    EXPECT_EQ(unbound.CurrentSample(), 0.0f);
    EXPECT_TRUE(checks.Only(se::check::kSampleType));
}

TEST_F(Pins, ReceiveStatusTellsTheHalfAndClearsOnlyAStatusOfOne) {
    PinModule* m = Open({Desc(DT_REAL), Desc(DT_REAL)}, 2);
    SEPin* pin = m->PinAt(1);
    pin->ReceiveStatus(1);
    // OnPinUpdate saw the 1 and the pin reads 0 afterwards, so the reset follows the notification.
    // The status 2 below is reported the same way but stays.
    EXPECT_EQ(m->updates, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    EXPECT_EQ(pin->Status(), 0);
    pin->ReceiveStatus(2);
    EXPECT_EQ(m->updates.back(), (std::pair<int32_t, int32_t>{1, 2}));
    EXPECT_EQ(pin->Status(), 2);
}

// ---------------------------------------------------------------------------
// PinAt, reopening, destruction

TEST_F(Pins, PinAtOutsideTheArrayReportsAndAnswersNull) {
    PinModule* m = Open({Desc(DT_REAL)}, 2);
    EXPECT_EQ(m->PinAt(1), &m->Pins()[1]);
    // The indices are one past the end, just below zero and both extremes. An array exists here,
    // so the report is kPinIndex and not the kPinsExist of a half without pins.
    for (int32_t index : {2, -1, INT32_MIN, INT32_MAX}) {
        CheckRecorder checks;
        EXPECT_EQ(m->PinAt(index), nullptr) << index;
        EXPECT_TRUE(checks.Only(se::check::kPinIndex)) << index;
    }
}

// The release watch is a plain function without a context argument, so the indices it sees have to
// be kept in a global.
std::vector<int32_t> g_released;
void RecordRelease(const SEPin* pin) { g_released.push_back(pin->Index()); }

// Installs the recording watch for the length of a scope and puts the previous one back, so a test
// that returns early does not leave its watch active for the next.
struct ReleaseWatch {
    ReleaseWatch() { g_released.clear(); previous = SEPin::SetReleaseWatch(&RecordRelease); }
    ~ReleaseWatch() { SEPin::SetReleaseWatch(previous); }
    SEPin::ReleaseWatch previous;
};

TEST_F(Pins, ASecondOpenReplacesTheArray) {
    standin::DspHalf* dsp = nullptr;
    float variable = 0.0f;
    PinModule* m = Open({Desc(DT_REAL, 0, &variable), Desc(DT_FSAMPLE, IO_REPEAT_LAST)}, 3, &dsp);
    // The watch starts after the first open, so what it records comes from the second open and
    // later.
    ReleaseWatch watch;
    host.ClearLog();

    dsp->pin_count = 5;
    dsp->Open();
    EXPECT_EQ(g_released, (std::vector<int32_t>{2, 1, 0})) << "the old pins are gone";
    ASSERT_EQ(m->PinCount(), 5);
    for (int32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(m->PinAt(k)->Module(), m);
        EXPECT_EQ(m->PinAt(k)->Index(), k);
    }
    EXPECT_EQ(m->PinAt(0)->ValuePtr(), &variable);
    // The new audio pins all ask for a buffer, including 1 and 2, which had one in the old array.
    // Pin 0 is DT_REAL and asks for none.
    EXPECT_EQ(BufferRequests(), (std::vector<int32_t>{1, 2, 3, 4}));

    g_released.clear();
    dsp->pin_count = 0;  // a host with no pins now: no array, not the old one
    dsp->Open();
    // An open that gets no pins still releases the five from before, so PinAt reports a missing
    // array and does not hand out an old pin.
    EXPECT_EQ(g_released.size(), 5u);
    EXPECT_EQ(m->Pins(), nullptr);
    CheckRecorder checks;
    EXPECT_EQ(m->PinAt(0), nullptr);
    EXPECT_TRUE(checks.Only(se::check::kPinsExist));
}

TEST_F(Pins, ClosingDestroysThePinsFromTheLastToTheFirst) {
    standin::DspHalf* dsp = nullptr;
    Open({Desc(DT_REAL), Desc(DT_CHOICE, IO_REPEAT_LAST)}, 4, &dsp);
    ReleaseWatch watch;
    EXPECT_EQ(dsp->Close(), 1);
    // The order is the reverse of the indices, as for the array that a second open replaces.
    EXPECT_EQ(g_released, (std::vector<int32_t>{3, 2, 1, 0}));
}

}  // namespace
