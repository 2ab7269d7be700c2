// Events on the DSP side: delivery through the record's event entry, posting
// with DH_POST_EVENT, and member calls scheduled by a half.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "se_sdk2/SEModule_base.h"
#include "se_sdk2/SEPin.h"
#include "tests/support/case_name.h"
#include "tests/support/check_recorder.h"
#include "tests/support/sent_opcodes.h"

namespace {


// A base with an operation of its own that the half below overrides.
class EventBase : public SEModule_base {
public:
    using SEModule_base::SEModule_base;
    // Logs under the base's own name, so a scheduled call that failed to reach the override would
    // show up as "EventBase::Tick" in the log.
    virtual void Tick() { Ran("EventBase::Tick"); }
    // Fills two lists in step: entry k of ran_on is the object on which entry k of ran was called.
    // Comparing both shows that a member word found the right function and also the right object.
    void Ran(const std::string& what) {
        ran.push_back(what);
        ran_on.push_back(this);
    }
    std::vector<std::string> ran;
    std::vector<const void*> ran_on;
};

class EventModule : public EventBase {
public:
    using EventBase::EventBase;
    void Tick() override { Ran("EventModule::Tick"); }
    void SpareHook() override { Ran("EventModule::SpareHook"); }
    void Poke() { Ran("Poke"); }  // not virtual
    // Each N is a separate member function with its own address, so a test can fill the half's
    // table of members with N = 0 to 15 and then offer N = 16 as one too many.
    template <int N>
    void Numbered() { Ran("Numbered " + std::to_string(N)); }

    // Describes indices 0 to described_pins - 1 and refuses the rest. With the default of 3, a
    // half opened with four pins gets pins 0, 1 and 2 described and pin 3 left without a
    // description.
    bool DescribePin(int32_t index, SEPinProperties* p) override {
        if (index < 0 || index >= described_pins) return false;
        p->datatype = DT_REAL;
        return true;
    }
    // Reads the status while the update is running. That matters for a status of 1, which the pin
    // reports here but has dropped again by the time delivery returns.
    void OnPinUpdate(SEPin* pin) override { updates.push_back({pin->Index(), pin->Status()}); }
    void OnTimedMessage(uint32_t t, int32_t v1, int16_t v2) override { timed.push_back({t, v1, v2}); }

    // Holds the arguments as the hook receives them. value2 is 16 bits wide here although an event
    // carries 32, so comparisons see the value after the cut.
    struct Timed {
        uint32_t time_stamp;
        int32_t value1;
        int16_t value2;
        bool operator==(const Timed& o) const {
            return time_stamp == o.time_stamp && value1 == o.value1 && value2 == o.value2;
        }
    };
    int32_t described_pins = 3;
    std::vector<std::pair<int32_t, int32_t>> updates;
    std::vector<Timed> timed;
    bool Untouched() const { return ran.empty() && updates.empty() && timed.empty(); }
};

// Hands back the record, not the object; the fixture finds its way from there to the object
// through the record's object field.
void* SE_CDECL MakeEventModule(int32_t, int32_t, SEHostCallback callback, intptr_t hostValue) {
    return (new EventModule(callback, hostValue))->Record();
}

SEEvent Event(uint32_t stamp, int32_t type, int32_t value1 = 0, int32_t value2 = 0, intptr_t data = 0) {
    SEEvent e{};
    e.time_stamp = stamp;
    e.type = type;
    e.value1 = value1;
    e.value2 = value2;
    e.data = data;
    e.reserved = 0x5A5A;  // never read
    return e;
}

// A test half behind the host stand-in.
struct Events : ::testing::Test {
    standin::Host host{standin::ModuleApi{nullptr, &MakeEventModule}};
    standin::DspHalf* dsp = nullptr;
    EventModule* m = nullptr;

    // Makes the half; opens it with `pins` host pins when `pins` >= 0.
    void Make(int32_t pins = -1) {
        dsp = host.MakeDsp();
        // The record keeps the object as an untyped pointer to its SEModule_base part, so the cast
        // goes back to that type first and only then down to EventModule.
        m = static_cast<EventModule*>(static_cast<SEModule_base*>(dsp->record()->object));
        // A negative count leaves the half unopened, which is a different state from being opened
        // with 0 pins; the test without a pin array uses both.
        if (pins >= 0) {
            dsp->pin_count = pins;
            dsp->Open();
        }
        // Drops the calls that creating and opening the half caused, so the opcodes a test
        // compares are only those it provoked itself.
        host.ClearLog();
    }
    // The one event posted since the log was cleared, as the host received it.
    SEEvent OnePosted() {
        EXPECT_EQ(dsp->queue.size(), 1u);
        // An empty queue has no last element to read, so a zeroed event stands in and the test
        // goes on to report its failures.
        const SEEvent e = dsp->queue.empty() ? SEEvent{} : dsp->queue.back();
        // Taking the event out lets the next call expect a single event again, and also means that
        // a later RunUntil does not deliver it.
        dsp->queue.clear();
        // Checks the arguments of the callback itself: the event travels by address in ptr and the
        // remaining arguments are zero. The log is not cleared here, so posts from earlier rounds
        // are checked again.
        for (const standin::Call& c : host.log()) {
            if (c.opcode != DH_POST_EVENT || c.direction != standin::Direction::ModuleToHost) continue;
            EXPECT_EQ(c.index, 0);
            EXPECT_EQ(c.value, 0);
            EXPECT_NE(c.ptr, 0);
            EXPECT_EQ(c.fvalue, 0.0f);
        }
        return e;
    }
};

// ---------------------------------------------------------------------------
// The time stamp

TEST(EventStamp, WithoutACallbackAnEventStampedZeroIsFine) {
    CheckRecorder checks;
    EventModule m(nullptr, 0);
    SEEvent e = Event(0, EV_TIMED_MESSAGE, 4, 5);
    // Goes through the record's function pointer, as a host does, with the object as the first
    // argument.
    m.Record()->event(m.Record()->object, &e);
    EXPECT_TRUE(checks.reports().empty());
    EXPECT_EQ(m.timed, (std::vector<EventModule::Timed>{{0, 4, 5}}));
}

TEST_F(Events, ANullEventAddressIsIgnoredWithoutAReport) {
    Make(2);
    CheckRecorder checks;
    SEModuleRecord* r = dsp->record();
    // Deliver takes an event rather than an address, so a null can only be passed by calling the
    // record's entry directly.
    r->event(r->object, nullptr);
    EXPECT_TRUE(checks.reports().empty());
    EXPECT_TRUE(m->Untouched());
    EXPECT_TRUE(SentOpcodes(host).empty()) << "not even the clock is asked";
}

struct StampCase {
    const char* name;
    uint32_t stamp;
    bool fails;
};
// GoogleTest finds this overload by argument type and prints the case's name in place of the bytes
// of the struct.
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

// On delivery the stamp has to equal the clock, so a stamp one later fails just like one earlier.
// Posting is more lenient and accepts later stamps.
const StampCase kStamps[] = {
    {"the clock", 500, false},
    {"one before", 499, true},
    {"one after", 501, true},
    {"0", 0, true},
};

struct EventAtAClock : Events, ::testing::WithParamInterface<StampCase> {};

TEST_P(EventAtAClock, OtherThanTheHostsIsReportedAndStillHandled) {
    const StampCase& c = GetParam();
    Make();
    dsp->sample_clock = 500;
    CheckRecorder checks;
    m->timed.clear();
    host.ClearLog();
    dsp->Deliver(Event(c.stamp, EV_TIMED_MESSAGE, 1, 2));
    // The hook gets the event's own stamp, not the clock's: an event stamped 499 at clock 500 is
    // reported and still arrives as 499.
    EXPECT_EQ(m->timed, (std::vector<EventModule::Timed>{{c.stamp, 1, 2}})) << c.stamp;
    // One delivery asks for the clock exactly once, whether or not the check fails.
    EXPECT_EQ(SentOpcodes(host), (std::vector<int32_t>{DH_GET_SAMPLE_CLOCK})) << c.stamp;
    if (c.fails) EXPECT_TRUE(checks.Only(se::check::kEventClock)) << c.stamp;
    else EXPECT_TRUE(checks.reports().empty()) << c.stamp;
}

INSTANTIATE_TEST_SUITE_P(Cases, EventAtAClock, ::testing::ValuesIn(kStamps), CaseNamed());

// ---------------------------------------------------------------------------
// Delivery by type

TEST_F(Events, TimedMessagesPassTheSignedLow16BitsOfValue2) {
    Make();
    // Only the low half counts, and its top bit is the sign: 65535 is 0xFFFF and gives -1, 0x10005
    // loses its upper half and gives 5, 0x8000 gives -32768, and INT32_MIN has no low bits set and
    // gives 0.
    const std::pair<int32_t, int16_t> cases[] = {
        {65535, -1}, {0x10005, 5}, {0x7FFF, 32767}, {0x8000, -32768}, {-1, -1}, {INT32_MIN, 0}, {0x12345678, 0x5678}};
    for (auto [value2, passed] : cases) {
        m->timed.clear();
        dsp->Deliver(Event(0, EV_TIMED_MESSAGE, -9, value2));
        EXPECT_EQ(m->timed, (std::vector<EventModule::Timed>{{0, -9, passed}})) << value2;
    }
}

TEST_F(Events, PinStatusReachesThePinAndAStatusOfOneIsCleared) {
    Make(3);
    // For a pin status the event's data is the pin's index and value1 the status, so this sends
    // status 1 to pin 2.
    dsp->Deliver(Event(0, EV_PIN_STATUS, 1, 0, 2));
    EXPECT_EQ(m->updates, (std::vector<std::pair<int32_t, int32_t>>{{2, 1}}));
    // The hook saw status 1, yet the pin reads 0 once delivery is over. The status of 2 sent to
    // pin 0 below stays.
    EXPECT_EQ(m->PinAt(2)->Status(), 0);
    dsp->Deliver(Event(0, EV_PIN_STATUS, 2, 0, 0));
    EXPECT_EQ(m->updates.back(), (std::pair<int32_t, int32_t>{0, 2}));
    EXPECT_EQ(m->PinAt(0)->Status(), 2);
}

TEST_F(Events, PinStatusForAPinThatNoDescriptionReachedIsHarmless) {
    Make(4);  // three descriptions: pin 3 is unbound
    CheckRecorder checks;
    dsp->Deliver(Event(0, EV_PIN_STATUS, 5, 0, 3));
    // Pin 3 lies inside the array of four, so the index check passes and the hook runs although no
    // description reached the pin.
    EXPECT_EQ(m->updates, (std::vector<std::pair<int32_t, int32_t>>{{3, 5}}));
    EXPECT_TRUE(checks.reports().empty());
}

TEST_F(Events, PinStatusForNoPinOfTheArrayIsIgnoredAfterAReport) {
    Make(3);
    std::vector<intptr_t> data = {3, -1, INT32_MAX};
    // The value is 0x100000001, whose low 32 bits are 1, a valid pin. It must be rejected, so the
    // range check has to look at the full width before the index is narrowed.
    if (sizeof(intptr_t) > 4) data.push_back(static_cast<intptr_t>(INT64_C(1) << 32 | 1));  // 1 after a cut
    for (intptr_t d : data) {
        CheckRecorder checks;
        dsp->Deliver(Event(0, EV_PIN_STATUS, 1, 0, d));
        EXPECT_TRUE(checks.Only(se::check::kPinIndex)) << d;
    }
    EXPECT_TRUE(m->updates.empty());
    // A status of 1 would read 0 again after an update anyway, so it is the empty update list
    // above that rules out a delivery to the wrong pin.
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(m->PinAt(k)->Status(), 0);
}

TEST_F(Events, PinStatusWithoutAPinArrayFailsItsCheck) {
    for (int32_t pins : {-1, 0}) {  // never opened; opened with no pins
        Make(pins);
        CheckRecorder checks;
        dsp->Deliver(Event(0, EV_PIN_STATUS, 1, 0, 0));
        // Index 0 is out of range here too, but the missing array is what gets reported, not the
        // index.
        EXPECT_TRUE(checks.Only(se::check::kPinsExist)) << pins;
        EXPECT_TRUE(m->updates.empty());
    }
}

TEST_F(Events, OtherTypesChangeNothing) {
    Make(3);
    // A status of 2 is not cleared by itself, so any unwanted write to pin 1 would show at the
    // end. The events below carry data 1, which names this very pin.
    m->PinAt(1)->ReceiveStatus(2);
    m->updates.clear();
    // 20 and 22 lie on either side of the member call's type, 21, and the extremes show that
    // unknown types are passed over without a report.
    for (int32_t type : {1, 6, 22, 3, 20, -1, INT32_MAX}) {
        CheckRecorder checks;
        host.ClearLog();
        dsp->Deliver(Event(0, type, 1, 65535, 1));
        EXPECT_TRUE(m->Untouched()) << type;
        EXPECT_TRUE(checks.reports().empty()) << type;
        EXPECT_EQ(SentOpcodes(host), (std::vector<int32_t>{DH_GET_SAMPLE_CLOCK})) << type;
        EXPECT_TRUE(dsp->queue.empty());
    }
    EXPECT_EQ(m->PinAt(1)->Status(), 2);
}

// ---------------------------------------------------------------------------
// Posting

TEST_F(Events, PostEventSendsTheRecordAsGivenWithReservedZero) {
    Make();
    dsp->sample_clock = 500;
    CheckRecorder checks;
    // A stamp equal to the clock is not late. The value 0x10005 is posted whole; the cut to 16
    // bits belongs to the delivery of timed messages.
    m->PostEvent(500, 7, -3, 0x10005, static_cast<intptr_t>(0x7654321));
    EXPECT_EQ(SentOpcodes(host), (std::vector<int32_t>{DH_GET_SAMPLE_CLOCK, DH_POST_EVENT}));
    const SEEvent e = OnePosted();
    EXPECT_EQ(e.time_stamp, 500u);
    EXPECT_EQ(e.type, 7);
    EXPECT_EQ(e.value1, -3);
    EXPECT_EQ(e.value2, 0x10005);
    EXPECT_EQ(e.data, 0x7654321);
    EXPECT_EQ(e.reserved, 0);
    EXPECT_TRUE(checks.reports().empty());
    // The comparison has to be unsigned: read as a signed number, this stamp would be -1 and seem
    // long past.
    m->PostEvent(UINT32_MAX, EV_PIN_STATUS, 0, 0, 0);  // later stamps are fine
    EXPECT_TRUE(checks.reports().empty());
}

TEST_F(Events, PostingForAClockThatHasPassedIsReportedAndStillPosted) {
    Make();
    dsp->sample_clock = 500;
    for (uint32_t stamp : {499u, 0u}) {
        CheckRecorder checks;
        m->PostEvent(stamp, EV_TIMED_MESSAGE, 1, 2, 3);
        EXPECT_TRUE(checks.Only(se::check::kPostClock)) << stamp;
        EXPECT_EQ(OnePosted().time_stamp, stamp);
    }
}

// Without a host callback the one guard of every host call, AskHost's, keeps
// posting safe: the clock reads 0, so no stamp has passed, and nothing is sent.
TEST(EventPosting, WithoutACallbackNothingIsSentOrReported) {
    CheckRecorder checks;
    EventModule m(nullptr, 0);
    for (uint32_t stamp : {0u, 7u, UINT32_MAX}) {
        m.PostEvent(stamp, EV_TIMED_MESSAGE, 1, 2, 3);
        m.ScheduleCall(stamp, &EventModule::Poke);
    }
    EXPECT_EQ(m.SampleClock(), 0u);
    EXPECT_TRUE(checks.reports().empty());
    // Without a host the scheduled member is not called directly instead; it simply does not run.
    EXPECT_TRUE(m.Untouched());
}

// ---------------------------------------------------------------------------
// Member calls

TEST_F(Events, ScheduleCallPostsAMemberCallWithZeroValues) {
    Make();
    dsp->sample_clock = 40;
    m->ScheduleCall(41, &EventModule::Poke);
    const SEEvent e = OnePosted();
    EXPECT_EQ(e.time_stamp, 41u);
    // Written as a number, so that the test pins the value the host receives and not just the
    // constant's name.
    EXPECT_EQ(e.type, 21);
    EXPECT_EQ(e.value1, 0);
    EXPECT_EQ(e.value2, 0);
    EXPECT_EQ(e.reserved, 0);
    // The low bit tells the two kinds of member word apart: even for a function's address, odd for
    // a virtual member, which is sent as a table offset plus one.
    EXPECT_EQ(e.data & 1, 0) << "a function address";
    EXPECT_TRUE(m->ran.empty()) << "nothing runs before delivery";
}

TEST_F(Events, AVirtualMemberRunsTheOverrideOnTheHalf) {
    Make();
    // Names the base's operation on purpose; the word leads through the half's virtual table, so
    // the override is what runs.
    m->ScheduleCall(10, &EventBase::Tick);
    m->ScheduleCall(10, &SEModule_base::SpareHook);
    ASSERT_EQ(dsp->queue.size(), 2u);
    // One more than the byte position in the table of virtual operations:
    // SpareHook follows the two destructors and five other operations.
    EXPECT_EQ(dsp->queue[1].data, static_cast<intptr_t>(1 + 7 * sizeof(void*)));
    EXPECT_EQ(dsp->queue[0].data & 1, 1);
    dsp->RunUntil(10);
    EXPECT_EQ(m->ran, (std::vector<std::string>{"EventModule::Tick", "EventModule::SpareHook"}));
    EXPECT_EQ(m->ran_on, (std::vector<const void*>{m, m}));
}

TEST_F(Events, ANonVirtualMemberRunsOnTheHalf) {
    Make();
    m->ScheduleCall(3, &EventModule::Poke);
    m->ScheduleCall(5, &EventModule::Poke);  // the same member again
    CheckRecorder checks;
    dsp->RunUntil(5);
    EXPECT_EQ(m->ran, (std::vector<std::string>{"Poke", "Poke"}));
    EXPECT_EQ(m->ran_on, (std::vector<const void*>{m, m}));
    EXPECT_TRUE(checks.reports().empty());
}

TEST_F(Events, AMemberWordThisHalfNeverHandedOutIsIgnoredAfterAReport) {
    Make();
    // Another half of the same class scheduled SpareHook; this half did not.
    EventModule other(nullptr, 0);
    // If known members were shared by all halves of a class, this call could make spare_hook
    // acceptable to m below.
    other.ScheduleCall(0, &SEModule_base::SpareHook);
    m->ScheduleCall(0, &EventModule::Poke);
    // Taking the event off the queue keeps Poke from running on its own; its word is delivered by
    // hand at the end.
    const intptr_t poke = OnePosted().data;
    const intptr_t spare_hook = static_cast<intptr_t>(1 + 7 * sizeof(void*));
    // The list mixes both forms: 1 is a virtual word with offset 0, poke + 2 is even but beside a
    // real member, and the last is the address of a real function that was never scheduled.
    const intptr_t words[] = {0,     1,     spare_hook, poke + 2, static_cast<intptr_t>(0x7FFFFFF1),
                              -1,    reinterpret_cast<intptr_t>(&MakeEventModule)};
    for (intptr_t word : words) {
        CheckRecorder checks;
        dsp->Deliver(Event(0, EV_MEMBER_CALL, 0, 0, word));
        EXPECT_TRUE(checks.Only(se::check::kMemberKnown)) << word;
    }
    EXPECT_TRUE(m->ran.empty());
    // The word this half did hand out still runs.
    dsp->Deliver(Event(0, EV_MEMBER_CALL, 0, 0, poke));
    EXPECT_EQ(m->ran, (std::vector<std::string>{"Poke"}));
}

template <int... N>
void ScheduleNumbered(EventModule* m, std::integer_sequence<int, N...>) {
    (m->ScheduleCall(0, &EventModule::Numbered<N>), ...);
}

TEST_F(Events, ANewMemberBeyondTheTableOrANullMemberIsReportedAndNotPosted) {
    Make();
    static_assert(SEModule_base::kMemberSlots == 16, "the table below fills it");
    ScheduleNumbered(m, std::make_integer_sequence<int, 16>());
    EXPECT_EQ(dsp->queue.size(), 16u);
    // These sixteen events must go, or the RunUntil at the end would run them as well.
    dsp->queue.clear();
    for (int round = 0; round < 2; ++round) {
        CheckRecorder checks;
        if (round == 0) m->ScheduleCall(0, &EventModule::Numbered<16>);
        else m->ScheduleCall<EventModule>(0, nullptr);
        EXPECT_TRUE(checks.Only(se::check::kMemberSlot)) << round;
        EXPECT_TRUE(dsp->queue.empty());
    }
    // A full table turns away new members only. This one already has its slot, so its word can
    // still be posted and recognised on delivery.
    m->ScheduleCall(0, &EventModule::Numbered<15>);  // remembered already: still posted
    dsp->RunUntil(0);
    EXPECT_EQ(m->ran, (std::vector<std::string>{"Numbered 15"}));
}

}  // namespace
