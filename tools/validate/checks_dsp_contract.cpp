// Group dsp, its running half's side of the host contract: pin indices
// within the count the host announced, the process entry changed only with
// DH_PROCESS_CHANGED, the record's other fields kept, events posted for a
// clock that has not passed, the answers of the opcodes the half knows, the
// arguments its host calls leave unused, and member calls it never posted.
#include <cstring>
#include <functional>
#include <optional>

#include "host/hex.h"
#include "se_sdk2/se_float_bits.h"
#include "tools/validate/callback_checks.h"
#include "tools/validate/check_context.h"
#include "tools/validate/format.h"
#include "tools/validate/host_box.h"
#include "tools/validate/host_session.h"
#include "tools/validate/outcome.h"
#include "tools/validate/rules.h"

namespace semtool::validate {

namespace {

using sehost::Call;
using sehost::DspHalf;

// The process calls of a watched session.
constexpr int kWatchedBlocks = 8;
// What DSPOP_GET_PROCESS_MEMBER's record holds: one member of this kind.
constexpr int32_t kProcessMemberKind = 1002;

// A session of one DSP half in the host's order, step by step: `after(what,
// from)` runs after each step with the position in the log where it began.
// The half is closed at the end; `after` does not run for the close.
void WatchedSession(sehost::Host& host, DspHalf* dsp, const CheckContext& ctx,
                    const std::function<void(const std::string& what, size_t from)>& after) {
    // Notes the log's length, runs the step, then hands both to the caller's check. A callback is
    // thereby tied to the step that caused it, and the step's name goes into the message.
    auto step = [&](const std::string& what, const std::function<void()>& f) {
        const size_t from = host.log().size();
        f();
        after(what, from);
    };
    // Must precede the opening: PinIndices holds the half's pin numbers against this same count.
    dsp->pin_count = ctx.dsp_pins;
    step("DSPOP_SET_SAMPLE_RATE", [&] { dsp->Dispatch(DSPOP_SET_SAMPLE_RATE, 0, 0, nullptr, kSampleRate); });
    step("DSPOP_SET_BLOCK_SIZE", [&] { dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, kHostBlockSize); });
    // Descriptions are asked before the opening and each is its own step, so a host call made
    // while describing is traced to its pin.
    for (size_t i = 0; i < ctx.pins.size(); ++i)
        step(Fmt("DSPOP_DESCRIBE_PIN %zu", i), [&] {
            SEPinProperties p;
            std::memset(&p, 0, sizeof p);
            dsp->DescribePin(static_cast<int32_t>(i), &p);
        });
    // Opening is a step like the others, so callbacks and record changes it causes reach the
    // caller's check.
    step("DSPOP_OPEN", [&] { dsp->Open(); });
    for (int block = 0; block < kWatchedBlocks; ++block) {
        // The clock is read once per block and used for the events and the limit of the posted
        // ones, so all parts of a block agree on its start.
        const uint32_t now = dsp->sample_clock;
        // Events are delivered before the process call here, while dsp.lifecycle delivers them
        // after it; the half meets both orders.
        step(Fmt("the events of block %d", block), [&] {
            dsp->Deliver(SEEvent{now, EV_TIMED_MESSAGE, block, 2, 0, 0});
            for (int32_t pin = 0; pin < ctx.dsp_pins; ++pin)
                dsp->Deliver(SEEvent{now, EV_PIN_STATUS, block % 3, 0, pin, 0});
        });
        step(Fmt("process call %d", block + 1), [&] { dsp->Process(); });
        // Runs what the half posted up to the block's last clock, before the clock moves on. An
        // event stamped for the next block's first sample waits for that block.
        step(Fmt("the posted events of block %d", block), [&] { dsp->RunUntil(now + kHostBlockSize - 1); });
        dsp->sample_clock = now + kHostBlockSize;
        // With eight blocks this holds once, at block 4, after its clock has advanced. The two
        // opcodes thus reach a half that has been running and has three more blocks to go.
        if (block == kWatchedBlocks / 2) {
            step("DSPOP_NOTIFY", [&] { dsp->Dispatch(DSPOP_NOTIFY, 1); });
            step("DSPOP_HOST_MESSAGE", [&] { dsp->Dispatch(DSPOP_HOST_MESSAGE, 1, 2); });
        }
    }
    // Closing is left out of the steps, so a caller's check never looks at the half or its record
    // after the close.
    dsp->Close();
}

void PinIndices(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    WatchedSession(*host, dsp, ctx, [&](const std::string& what, size_t from) {
        ForCallbacks(*host, from, [&](const Call& c) {
            // Calls already marked as a breach are left out, as are opcodes whose index is not a
            // pin number, for which the range test would mean nothing.
            if (c.breach || !SEDspOpcodeNamesPin(SE_BY_HALF, c.opcode)) return;
            // Valid numbers run from 0 to dsp_pins - 1. With 4 DSP pins, 3 passes and 4 fails;
            // with none, every index is a finding.
            if (c.index < 0 || c.index >= ctx.dsp_pins)
                out.Fail(Fmt("%s: %s names DSP pin %d; the host announced %d DSP pins (DH_GET_PIN_COUNT)",
                             what.c_str(), sehost::OpcodeName(c), c.index, ctx.dsp_pins));
        });
    });
}

void ProcessChanged(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    // Holds the entry as last seen. It starts with what makeModule gave, so a change made during
    // DSPOP_OPEN counts too.
    SEProcessFn process = dsp->record()->process;
    int changes = 0;
    WatchedSession(*host, dsp, ctx, [&](const std::string& what, size_t from) {
        // Starts anew for each step: the announcement must fall in the same step as the change,
        // and one made earlier does not excuse it.
        bool told = false;
        ForCallbacks(*host, from, [&](const Call& c) { told |= !c.breach && c.opcode == DH_PROCESS_CHANGED; });
        // An announcement without a change is no finding. The entry is compared once per step, so
        // several changes within one step count as one.
        if (dsp->record()->process == process) return;
        // Taken over before the verdict, so that one unannounced change is reported once and not
        // again after every later step.
        process = dsp->record()->process;
        ++changes;
        if (!told) out.Fail(what + ": the record's process entry changed without DH_PROCESS_CHANGED");
    });
    if (!out.failed) out.Note(Fmt("%d changes of the process entry, each told", changes));
}

// The DSP record's fields that the half never changes after makeModule:
// every one but the process entry.
std::string DspRecordChange(const SEModuleRecord& was, const SEModuleRecord& now) {
    // Returns at the first field that differs, in a wording that completes "the record's ..." in
    // RecordKept's message. The process entry is left out on purpose; ProcessChanged watches it.
    if (now.magic != was.magic) return Fmt("magic changed to 0x%08x", now.magic);
    if (now.version != was.version) return Fmt("version changed to %d", now.version);
    if (now.hostValue != was.hostValue) return "hostValue changed";
    if (now.object != was.object) return "object changed";
    if (now.spare != was.spare) return Fmt("spare changed to 0x%x", now.spare);
    if (now.dispatcher != was.dispatcher) return "dispatcher changed";
    if (now.event != was.event) return "event changed";
    for (int i = 0; i < 4; ++i)
        if (now.reserved[i] != was.reserved[i]) return Fmt("reserved word %d changed to 0x%x", i, now.reserved[i]);
    // An empty text means that nothing changed, and the caller tests for just that.
    return "";
}

void RecordKept(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    // A copy, not a reference: the half's record stays live during the session, and a reference
    // would compare it with itself.
    const SEModuleRecord was = *dsp->record();
    WatchedSession(*host, dsp, ctx, [&](const std::string& what, size_t) {
        // A changed field stays changed, so without this each later step would report the same
        // thing under its own name.
        if (out.failed) return;
        const std::string change = DspRecordChange(was, *dsp->record());
        if (!change.empty()) out.Fail(what + ": the record's " + change);
    });
}

void EventTimes(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    size_t posts = 0;
    std::string reserved;
    // Looks at each post while the call is under way, when the event behind ptr can still be read.
    // Returning nullopt means the function gives no answer of its own.
    host->on_callback = [&](const Call& c, void* ptr) -> std::optional<intptr_t> {
        // Posts that carry another record or a null ptr are passed over; the latter would have no
        // event to read.
        if (c.opcode != DH_POST_EVENT || c.record != dsp->record() || ptr == nullptr) return std::nullopt;
        ++posts;
        const SEEvent& e = *static_cast<const SEEvent*>(ptr);
        // Only the first event with a non-zero reserved word is described; the message is kept and
        // reported after the session.
        if (e.reserved != 0 && reserved.empty())
            reserved = Fmt("an event posted with DH_POST_EVENT (type %d, call %llu) has the reserved word %lld, not 0",
                           e.type, static_cast<unsigned long long>(c.seq), static_cast<long long>(e.reserved));
        return std::nullopt;
    };
    // The step check is empty because the evidence is gathered elsewhere: by the callback above
    // and in the half's own late_posts.
    WatchedSession(*host, dsp, ctx, [](const std::string&, size_t) {});
    // The function captures posts and reserved by reference, and these are destroyed before the
    // host. Clearing it keeps a callback during the host's teardown from reaching dead variables.
    host->on_callback = nullptr;
    if (!reserved.empty()) out.Fail(reserved);
    // One finding covers all late posts: it gives their number out of the total and the details of
    // the first, with its stamp and the clock at which it was posted.
    if (!dsp->late_posts.empty()) {
        const DspHalf::LatePost& late = dsp->late_posts.front();
        out.Fail(Fmt("%zu of %zu events posted with DH_POST_EVENT are stamped for a clock that has passed; "
                            "the first, type %d, for clock %u at clock %u (call %llu)",
                            dsp->late_posts.size(), posts, late.event.type, late.event.time_stamp, late.clock,
                            static_cast<unsigned long long>(late.seq)));
    }
    if (!out.failed) out.Note(Fmt("%zu events posted, none for a clock that has passed", posts));
}

// DSPOP_GET_PROCESS_MEMBER's record, as the half answers it.
void CheckProcessMember(DspHalf* dsp, const char* when, Outcome& out) {
    // The answer is an address carried in an integer, so 0 means null and must be ruled out before
    // the record is read.
    const intptr_t a = dsp->Dispatch(DSPOP_GET_PROCESS_MEMBER);
    if (a == 0) return out.Fail(Fmt("DSPOP_GET_PROCESS_MEMBER %s answers null", when));
    const SEProcessMemberInfo& info = *reinterpret_cast<const SEProcessMemberInfo*>(a);
    // Count, size and kind are judged separately and do not end the check, so one call can give
    // several findings.
    if (info.count != 1) out.Fail(Fmt("DSPOP_GET_PROCESS_MEMBER %s: count reads %d, not 1", when, info.count));
    if (info.size != static_cast<int32_t>(sizeof(SEProcessMember)))
        out.Fail(Fmt("DSPOP_GET_PROCESS_MEMBER %s: size reads %d, not %zu", when, info.size, sizeof(SEProcessMember)));
    if (info.kind != kProcessMemberKind)
        out.Fail(Fmt("DSPOP_GET_PROCESS_MEMBER %s: kind reads %d, not %d", when, info.kind, kProcessMemberKind));
    // The address must be known to be non-null before the next test reads the member through it.
    if (info.address == nullptr) return out.Fail(Fmt("DSPOP_GET_PROCESS_MEMBER %s: address is null", when));
    // Compared with the record's process entry at this moment, so a half that switches its entry
    // on opening must have switched the member as well.
    if (static_cast<const SEProcessMember*>(info.address)->entry != dsp->record()->process)
        out.Fail(Fmt("DSPOP_GET_PROCESS_MEMBER %s: the member's entry is not the record's process entry", when));
}

void KnownOpcodes(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    for (int phase = 0; phase < 2; ++phase) {
        const char* when = phase ? "after DSPOP_OPEN" : "before DSPOP_OPEN";
        // The opening comes before the log position is taken, so its callbacks stay out of the
        // range checked for this phase.
        if (phase == 1) OpenDsp(dsp, ctx, kHostBlockSize);
        const size_t from = host->log().size();
        const struct {
            int32_t opcode, index, value;
            const char* name;
        } zero[] = {{DSPOP_NOTIFY, 0, 0, "DSPOP_NOTIFY 0"},
                    {DSPOP_NOTIFY, 3, 0, "DSPOP_NOTIFY 3"},
                    {DSPOP_HOST_MESSAGE, 1, 2, "DSPOP_HOST_MESSAGE"},
                    {DSPOP_REJECTED_7, 1, 2, "opcode 7 (not accepted)"},
                    {DSPOP_REJECTED_10, 1, 2, "opcode 10 (not accepted)"}};
        // The opcodes are sent in table order to one half, and a wrong answer does not stop the
        // rest. The name carries the index where it matters, as in "DSPOP_NOTIFY 3".
        for (const auto& z : zero) {
            const intptr_t a = dsp->Dispatch(z.opcode, z.index, z.value);
            if (a != 0) out.Fail(Fmt("%s %s answers %lld, not 0", z.name, when, static_cast<long long>(a)));
        }
        CheckProcessMember(dsp, when, out);
        // Covers the callbacks of this phase's zero-answer opcodes and of the process member query
        // together; the phase's name goes into the message.
        CheckDspCallbacks(*host, from, dsp->record(), out, when);
    }
}

// The DH_ opcodes and the arguments each uses; the others must be 0, ptr
// null, fvalue 0.0. The sends use all but fvalue.
struct DhArguments {
    // True marks an argument the opcode uses, which is then not judged. There is no column for
    // fvalue because no entry uses it.
    int32_t opcode;
    bool index, value, ptr;
};
// An opcode missing from this table is passed over by UnusedArguments, so a new DH_ opcode needs a
// row here to be checked.
constexpr DhArguments kDhArguments[] = {
    {DH_PIN_SEND, true, true, true},          {DH_PIN_QUERY, true, false, false},
    {DH_GET_SAMPLE_CLOCK, false, false, false}, {DH_PIN_SEND_TIMED, true, true, true},
    {DH_GET_PIN_BUFFER, true, false, false},  {DH_GET_BUFFER_BASE_CLOCK, true, false, false},
    {DH_IDLE, false, false, false},           {DH_GET_PIN_COUNT, false, false, false},
    {DH_POST_EVENT, false, false, true},      {DH_PROCESS_CHANGED, false, false, false},
};

void UnusedArguments(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    WatchedSession(*host, dsp, ctx, [&](const std::string& what, size_t from) {
        ForCallbacks(*host, from, [&](const Call& c) {
            // Only the first finding is kept: a half that passes a wrong argument on each call
            // would otherwise repeat it through the whole session.
            if (c.breach || out.failed) return;
            for (const DhArguments& a : kDhArguments) {
                if (a.opcode != c.opcode) continue;
                std::string bad;
                // Names the first unused argument that is set, in the order index, value, ptr,
                // fvalue. The last is tested by its bits, so -0.0 is refused although it compares
                // equal to 0.0.
                if (!a.index && c.index != 0) bad = Fmt("index %d", c.index);
                else if (!a.value && c.value != 0) bad = Fmt("value %d", c.value);
                else if (!a.ptr && c.ptr != 0) bad = "a ptr " + sehost::Hex(static_cast<uintptr_t>(c.ptr));
                else if (se::FloatBits(c.fvalue) != 0) bad = Fmt("fvalue %g", static_cast<double>(c.fvalue));
                if (!bad.empty())
                    out.Fail(Fmt("%s: %s passes %s, an argument it does not use (0, ptr null, fvalue 0.0)",
                                 what.c_str(), sehost::OpcodeName(c), bad.c_str()));
            }
        });
    });
}

void MemberCalls(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    // The half is opened first, so that the member calls reach it in its running state.
    OpenDsp(dsp, ctx, kHostBlockSize);
    // Member words the half never posted: positions in a table of virtual
    // operations (1 + a byte position), and addresses of functions and data.
    const intptr_t words[] = {1,
                              1 + static_cast<intptr_t>(sizeof(void*)),
                              1 + 16 * static_cast<intptr_t>(sizeof(void*)),
                              2,
                              reinterpret_cast<intptr_t>(dsp->record()->dispatcher),
                              reinterpret_cast<intptr_t>(dsp->record()),
                              0};
    // Taken after the opening, so that just the callbacks around the member calls are judged.
    const size_t from = host->log().size();
    // The word travels in the event's fifth field, and each event is due at the current clock.
    // With 8-byte pointers the first four words are 1, 9, 129 and 2.
    for (intptr_t word : words) dsp->Deliver(SEEvent{dsp->sample_clock, EV_MEMBER_CALL, 0, 0, word, 0});
    CheckDspCallbacks(*host, from, dsp->record(), out, "EV_MEMBER_CALL with words the half never posted");
    // One more process call after the odd events shows that the half still runs, before the close
    // is asked for its answer.
    dsp->Process();
    const intptr_t a = dsp->Close();
    if (a != 1) out.Fail(Fmt("after EV_MEMBER_CALL with words it never posted, DSPOP_CLOSE answers %lld",
                             static_cast<long long>(a)));
}

}  // namespace

// DspRules joins these to its own list. All but dsp.known-opcodes also name dsp.lifecycle, because
// they run the half through process calls and a close; known-opcodes only opens it.
std::vector<Rule> DspContractRules() {
    const Severity E = Severity::Error;
#define DSP_RECORD "factory.dsp-record.magic", "factory.dsp-record.entries"
    return {
        {"dsp.pin-indices", E,
         "Every host call of the DSP half that names a DSP pin (DH_PIN_SEND, DH_PIN_QUERY, DH_PIN_SEND_TIMED, "
         "DH_GET_PIN_BUFFER, DH_GET_BUFFER_BASE_CLOCK) names one below the pin count the host announced.",
         {DSP_RECORD, "dsp.lifecycle"}, PinIndices},
        {"dsp.process-changed", E,
         "The record's process entry changes only in a call in which the half tells the host with "
         "DH_PROCESS_CHANGED.",
         {DSP_RECORD, "dsp.lifecycle"}, ProcessChanged},
        {"dsp.record-kept", E,
         "The DSP record's fields other than the process entry (magic, version, hostValue, object, spare, "
         "dispatcher, event and the four reserved words) keep what makeModule answered, through a whole session.",
         {DSP_RECORD, "dsp.lifecycle"}, RecordKept},
        {"dsp.event-times", E,
         "Every event the half posts with DH_POST_EVENT is stamped for a clock that has not passed, and its "
         "reserved word is 0.",
         {DSP_RECORD, "dsp.lifecycle"}, EventTimes},
        {"dsp.known-opcodes", E,
         "DSPOP_NOTIFY, DSPOP_HOST_MESSAGE and the opcodes it does not accept (7, 10) answer 0; "
         "DSPOP_GET_PROCESS_MEMBER answers a record of count 1, the "
         "member's size, kind 1002 and the half's member, whose entry is the record's process entry; before and "
         "after DSPOP_OPEN.",
         {DSP_RECORD}, KnownOpcodes},
        {"dsp.unused-arguments", E,
         "The DSP half's host calls pass 0, a null ptr and fvalue 0.0 for the arguments their opcode does not use "
         "(all of them for DH_GET_SAMPLE_CLOCK, DH_IDLE, DH_GET_PIN_COUNT and DH_PROCESS_CHANGED).",
         {DSP_RECORD, "dsp.lifecycle"}, UnusedArguments},
        {"dsp.member-calls", E,
         "An EV_MEMBER_CALL event whose member word the half never posted (positions in a table of virtual "
         "operations, addresses of functions and data, 0) runs nothing: no crash, no stray host call, and the half "
         "still closes with 1.",
         {DSP_RECORD, "dsp.lifecycle"}, MemberCalls},
    };
#undef DSP_RECORD
}

}  // namespace semtool::validate
