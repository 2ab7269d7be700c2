// Group dsp: the DSP half's descriptions, its life from open to close, and
// opcodes it does not know.
// Group dsp, its running half's side of the host contract: pin indices
// within the count the host announced, the process entry changed only with
// DH_PROCESS_CHANGED, the record's other fields kept, events posted for a
// clock that has not passed, the answers of the opcodes the half knows, the
// arguments its host calls leave unused, and member calls it never posted.
#include <climits>
#include <cstring>
#include <functional>
#include <optional>

#include "host/hex.h"
#include "se_sdk2/se_float_bits.h"
#include "tools/toolkit/pin_table.h"
#include "tools/validate/check/pin_label.h"
#include "tools/validate/check/callback_checks.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/long_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/check/seeded_random.h"
#include "tools/validate/check/unknown_opcodes.h"
#include "tools/validate/check/untrusted_text.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

using standin::Call;
using standin::DspHalf;

// The process calls of a watched session.
constexpr int kWatchedBlocks = 8;
// What DSPOP_GET_PROCESS_MEMBER's record holds: one member of this kind.
constexpr int32_t kProcessMemberKind = 1002;

// A session of one DSP half in the host's order, step by step: `after(what,
// from)` runs after each step with the position in the log where it began.
// The half is closed at the end; `after` does not run for the close.
void WatchedSession(standin::Host& host, DspHalf* dsp, const CheckContext& ctx,
                    const std::function<void(const std::string& what, size_t from)>& after) {
    // The log's length is read before `f` runs, so the entries from `from` to the log's end are
    // the ones this step caused. The rules scan just that span, which lets a failure name the step
    // it happened in.
    auto step = [&](const std::string& what, const std::function<void()>& f) {
        const size_t from = host.log().size();
        f();
        after(what, from);
    };
    // Set before the first opcode, so that a half asking for its pin count in any step is held to
    // the number the rules compare with, ctx.dsp_pins.
    dsp->pin_count = ctx.dsp_pins;
    step("DSPOP_SET_SAMPLE_RATE", [&] { dsp->Dispatch(DSPOP_SET_SAMPLE_RATE, 0, 0, nullptr, AnnouncedRate(ctx)); });
    step("DSPOP_SET_BLOCK_SIZE", [&] { dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, kHostBlockSize); });
    // One step for each description, made before the open. The answers of this loop and of the
    // other opcodes are dropped here: the rules that use this session list dsp.lifecycle as a
    // prerequisite, and that rule checks them.
    for (size_t i = 0; i < ctx.pins.size(); ++i)
        step(Fmt("DSPOP_DESCRIBE_PIN %zu", i), [&] {
            SEPinProperties p;
            std::memset(&p, 0, sizeof p);
            dsp->DescribePin(static_cast<int32_t>(i), &p);
        });
    step("DSPOP_OPEN", [&] { dsp->Open(); });
    for (int block = 0; block < kWatchedBlocks; ++block) {
        // Read anew for each block, before anything is delivered, so the events of one block share
        // a single stamp and are due at once.
        const uint32_t now = dsp->sample_clock;
        step(Fmt("the events of block %d", block), [&] {
            // The block's number travels in the event, so the half gets a different message in
            // each block, from 0 to 7.
            dsp->Deliver(SEEvent{now, EV_TIMED_MESSAGE, block, 2, 0, 0});
            // Every pin gets a status in every block. The status is block % 3, which runs 0, 1, 2,
            // 0, 1, 2, 0, 1 over the eight blocks, so a half that picks its process entry by pin
            // status has reason to change it several times.
            for (int32_t pin = 0; pin < ctx.dsp_pins; ++pin)
                dsp->Deliver(SEEvent{now, EV_PIN_STATUS, block % 3, 0, pin, 0});
        });
        // The block, with what the half posts delivered at its stamps.
        step(Fmt("block %d", block + 1), [&] { dsp->ProcessBlock(kHostBlockSize); });
        // Half of eight is 4, so these two opcodes come after the step named "block 5". Three more
        // blocks follow, and whatever the opcodes changed in the half can still show in them.
        if (block == kWatchedBlocks / 2) {
            step("DSPOP_NOTIFY", [&] { dsp->Dispatch(DSPOP_NOTIFY, 1); });
            step("DSPOP_HOST_MESSAGE", [&] { dsp->Dispatch(DSPOP_HOST_MESSAGE, 1, 2); });
        }
    }
    // Called directly and not through `step`, so host calls the half makes while closing reach no
    // rule's `after`.
    dsp->Close();
}

// Scans the host calls of each step and reports every pin index outside 0 to dsp_pins - 1. With
// three DSP pins, 0, 1 and 2 pass, while -1 and 3 fail. The scan goes on after a failure.
void PinIndices(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    WatchedSession(*host, dsp, ctx, [&](const std::string& what, size_t from) {
        ForCallbacks(*host, from, [&](const Call& c) {
            // Calls whose opcode names no pin must be left out: their index is not a pin number,
            // and with no DSP pins at all even the plain 0 of DH_IDLE would be reported.
            if (c.breach || !SEDspOpcodeNamesPin(SE_BY_HALF, c.opcode)) return;
            if (c.index < 0 || c.index >= ctx.dsp_pins)
                out.Fail(Fmt("%s: %s names DSP pin %d; the host announced %d DSP pins (DH_GET_PIN_COUNT)",
                             what.c_str(), standin::OpcodeName(c), c.index, ctx.dsp_pins));
        });
    });
}

// The process entry through the long session (tools/validate/check/long_session.h):
// a half that swaps its entry only after many calls is seen there. Each call
// must leave the record's process field as it found it unless the half sent
// DH_PROCESS_CHANGED in it, and the field the host read inside the
// callback must be the entry the record holds after the call.
class ProcessEntryWatch : public LongWatch {
public:
    // Takes a fresh snapshot for each call, so After judges that one call alone and a change in an
    // earlier call is not counted again.
    void Before(const LongCall&, DspHalf& dsp) override {
        process_ = dsp.record()->process;
        announcements_ = dsp.process_announcements;
    }
    // Compares the state after the call with Before's snapshot. An announced call must have shown
    // the host the entry that the record now holds; an unannounced one must leave the entry alone.
    // An announcement without a change passes, since the entry seen in the callback still equals
    // the one held afterwards.
    void After(const LongCall& call, DspHalf& dsp) override {
        // The first fault is kept and later calls are ignored. The count of changes stops here
        // too, which does no harm because it is reported just when no fault was found.
        if (!first_.empty()) return;
        // Any movement of the half's running counter means that the call announced something, so
        // the log need not be searched after each of the many calls.
        const bool told = dsp.process_announcements != announcements_;
        if (told && dsp.process_at_announce != dsp.record()->process)
            first_ = LongCallText(call) + ": the half sent DH_PROCESS_CHANGED before it stored its new process entry";
        else if (!told && dsp.record()->process != process_)
            first_ = LongCallText(call) + ": the record's process entry changed without DH_PROCESS_CHANGED";
        // The comparison adds 1 for a call that left a different entry and 0 otherwise. A call
        // that swaps the entry and restores it before returning counts as no change.
        changes_ += dsp.record()->process != process_;
    }
    // Empty while no fault has been seen. LongProcessChanged reads it once the session has ended.
    std::string first_;
    int changes_ = 0;

private:
    // Written by Before and read by After, so the two must be called in pairs around each call.
    SEProcessFn process_ = nullptr;
    uint64_t announcements_ = 0;
};

// The second half of dsp.process-changed, on a new host and a new half. ProcessChanged calls it
// just when the short session passed, so `out` arrives without a failure and with that session's
// note in it.
void LongProcessChanged(const Rule& rule, const CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    ProcessEntryWatch watch;
    // The session gets `out` itself to report into, so a false answer ends the rule here with
    // nothing added. The seed is derived from the run's seed and the rule's id.
    if (!RunLongSession(*host, ctx, RuleSeed(ctx.seed, rule.id), watch, out)) return;
    if (!watch.first_.empty())
        return out.Fail(Fmt("a long open (%.0f Hz, block size %d), %s", static_cast<double>(kSampleRate), kLongBlock,
                            watch.first_.c_str()));
    // The short session's note is still in out.message and is put in front, so that one line
    // reports both sessions.
    out.Note(Fmt("%s; a long open of %ld process calls: %d changes, each told", out.message.c_str(),
                 LongSessionCalls(ctx), watch.changes_));
}

// Runs the short session and checks each step in two ways: the log tells whether
// DH_PROCESS_CHANGED was sent in the step, and the half's counter with process_at_announce tells
// what the host would have read at that moment.
void ProcessChanged(const Rule& rule, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    // The entry as makeModule left it. Taken before the session starts, so a change in the very
    // first step, the sample rate, is already noticed.
    SEProcessFn process = dsp->record()->process;
    int changes = 0;
    uint64_t announcements = dsp->process_announcements;
    WatchedSession(*host, dsp, ctx, [&](const std::string& what, size_t from) {
        bool told = false;
        ForCallbacks(*host, from, [&](const Call& c) { told |= !c.breach && c.opcode == DH_PROCESS_CHANGED; });
        // A host may read the field inside the callback: it must hold the
        // new entry by then.
        if (dsp->process_announcements != announcements) {
            // Moved forward so that the next step compares with its own start; otherwise one
            // announcement would be examined again in every later step.
            announcements = dsp->process_announcements;
            if (dsp->process_at_announce != dsp->record()->process)
                out.Fail(what + ": the half sent DH_PROCESS_CHANGED before it stored its new process entry (the "
                                "record's field read inside the callback was not the entry it holds after the call)");
        }
        // A step that ends with the same entry needs nothing more, even if the half announced one:
        // telling the host too often is no failure of this rule.
        if (dsp->record()->process == process) return;
        // The new entry becomes the baseline, so a silent change from A to B in block 2 is
        // reported for block 2 and not again for each block that follows.
        process = dsp->record()->process;
        ++changes;
        if (!told) out.Fail(what + ": the record's process entry changed without DH_PROCESS_CHANGED");
    });
    if (!out.failed) out.Note(Fmt("%d changes of the process entry, each told", changes));
    // The long session costs far more calls, so it runs just when the short one found nothing.
    if (!out.failed) LongProcessChanged(rule, ctx, out);
}

// The DSP record's fields that the half never changes after makeModule:
// every one but the process entry.
std::string DspRecordChange(const SEModuleRecord& was, const SEModuleRecord& now) {
    // Goes field by field rather than comparing memory: the process entry may differ, and the text
    // must name the field. It returns at the first difference, and an empty string means that none
    // was found. Changed pointers are named without their values.
    if (now.magic != was.magic) return Fmt("magic changed to 0x%08x", now.magic);
    if (now.version != was.version) return Fmt("version changed to %d", now.version);
    if (now.hostValue != was.hostValue) return "hostValue changed";
    if (now.object != was.object) return "object changed";
    if (now.spare != was.spare) return Fmt("spare changed to 0x%x", now.spare);
    if (now.dispatcher != was.dispatcher) return "dispatcher changed";
    if (now.event != was.event) return "event changed";
    for (int i = 0; i < 4; ++i)
        if (now.reserved[i] != was.reserved[i]) return Fmt("reserved word %d changed to 0x%x", i, now.reserved[i]);
    return "";
}

void RecordKept(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    // A copy, not a reference: the half can write to the live record, and a reference would
    // compare that record with itself.
    const SEModuleRecord was = *dsp->record();
    WatchedSession(*host, dsp, ctx, [&](const std::string& what, size_t) {
        // `was` is never moved forward, so without this a single changed field would be reported
        // again after every later step.
        if (out.failed) return;
        const std::string change = DspRecordChange(was, *dsp->record());
        if (!change.empty()) out.Fail(what + ": the record's " + change);
    });
}

// Gathers two things in one session: the hook reads each event's reserved word as it is posted,
// and the DspHalf keeps the list of posts that came too late. Both can fail in the same run.
void EventTimes(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    size_t posts = 0;
    std::string reserved;
    // The event is read during the callback, because the half may reuse its memory once the call
    // returns. The hook answers nullopt on every path, so it watches the call without supplying an
    // answer.
    host->on_callback = [&](const Call& c, void* ptr) -> std::optional<intptr_t> {
        // Posts with another record or a null ptr are passed over and do not count in `posts`,
        // since there is no event of this half to read.
        if (c.opcode != DH_POST_EVENT || c.record != dsp->record() || ptr == nullptr) return std::nullopt;
        ++posts;
        const SEEvent& e = *static_cast<const SEEvent*>(ptr);
        // Keeps the text of the first offending event; later ones are counted as posts but not
        // described.
        if (e.reserved != 0 && reserved.empty())
            reserved = Fmt("an event posted with DH_POST_EVENT (type %d, call %llu) has the reserved word %lld, not 0",
                           e.type, static_cast<unsigned long long>(c.seq), static_cast<long long>(e.reserved));
        return std::nullopt;
    };
    WatchedSession(*host, dsp, ctx, [](const std::string&, size_t) {});
    // The hook holds references to `posts`, `reserved` and `dsp`, which are destroyed before
    // `host` because they were declared after it. Cleared here, it cannot run on dead variables
    // while the host is taken down.
    host->on_callback = nullptr;
    if (!reserved.empty()) out.Fail(reserved);
    // The session has already closed the half, but the DspHalf object and its list remain
    // readable. There is one failure for the whole list, giving its length and the details of the
    // first entry.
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
    // The half answers with an address in the form of an integer. A null answer ends the check, as
    // there is no record to read; wrong counts, sizes and kinds are reported and the check goes
    // on, so one call can show several of them.
    const intptr_t a = dsp->Dispatch(DSPOP_GET_PROCESS_MEMBER);
    if (a == 0) return out.Fail(Fmt("DSPOP_GET_PROCESS_MEMBER %s answers null", when));
    const SEProcessMemberInfo& info = *reinterpret_cast<const SEProcessMemberInfo*>(a);
    if (info.count != 1) out.Fail(Fmt("DSPOP_GET_PROCESS_MEMBER %s: count reads %d, not 1", when, info.count));
    if (info.size != static_cast<int32_t>(sizeof(SEProcessMember)))
        out.Fail(Fmt("DSPOP_GET_PROCESS_MEMBER %s: size reads %d, not %zu", when, info.size, sizeof(SEProcessMember)));
    if (info.kind != kProcessMemberKind)
        out.Fail(Fmt("DSPOP_GET_PROCESS_MEMBER %s: kind reads %d, not %d", when, info.kind, kProcessMemberKind));
    // Must return here, because the next check reads the member through this address.
    if (info.address == nullptr) return out.Fail(Fmt("DSPOP_GET_PROCESS_MEMBER %s: address is null", when));
    // Compared with the record's entry as it stands now, not with a saved one: the half may have
    // changed its entry between the call before the open and the call after it.
    if (static_cast<const SEProcessMember*>(info.address)->entry != dsp->record()->process)
        out.Fail(Fmt("DSPOP_GET_PROCESS_MEMBER %s: the member's entry is not the record's process entry", when));
}

void KnownOpcodes(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    // One half goes through both phases. It first answers everything unopened, then is opened and
    // asked the same again, so an answer that depends on being open shows up with its phase in the
    // message.
    for (int phase = 0; phase < 2; ++phase) {
        const char* when = phase ? "after DSPOP_OPEN" : "before DSPOP_OPEN";
        if (phase == 1) OpenDsp(dsp, ctx, kHostBlockSize);
        // Taken after OpenDsp, so the scan at the end of the phase covers the opcodes tried here
        // and not the host calls of the open itself.
        const size_t from = host->log().size();
        const struct {
            int32_t opcode, index, value;
            const char* name;
        } zero[] = {{DSPOP_NOTIFY, 0, 0, "DSPOP_NOTIFY 0"},
                    {DSPOP_NOTIFY, 3, 0, "DSPOP_NOTIFY 3"},
                    {DSPOP_HOST_MESSAGE, 1, 2, "DSPOP_HOST_MESSAGE"},
                    {DSPOP_REJECTED_7, 1, 2, "opcode 7 (not accepted)"},
                    {DSPOP_REJECTED_10, 1, 2, "opcode 10 (not accepted)"}};
        // A wrong answer does not end the loop; each opcode is tried in both phases, and each gets
        // its own message.
        for (const auto& z : zero) {
            const intptr_t a = dsp->Dispatch(z.opcode, z.index, z.value);
            if (a != 0) out.Fail(Fmt("%s %s answers %lld, not 0", z.name, when, static_cast<long long>(a)));
        }
        CheckProcessMember(dsp, when, out);
        // One scan covers the opcodes of the table and DSPOP_GET_PROCESS_MEMBER together, so a
        // failure here names the phase and not the single opcode.
        CheckDspCallbacks(*host, from, dsp->record(), out, when);
    }
}

// The DH_ opcodes and the arguments each uses; the others must be 0, ptr
// null, fvalue 0.0. The sends use all but fvalue.
struct DhArguments {
    // A true flag means that the opcode uses the argument and any value passes here; a false one
    // means that the argument must be 0 or null.
    int32_t opcode;
    bool index, value, ptr;
};
// fvalue has no column because no opcode listed uses it, and UnusedArguments tests it for all of
// them. An opcode that is not in this table is not tested at all, so a new DH_ opcode needs a row.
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
            // Reporting stops at the first failure, since a half that passes a stray argument is
            // likely to do so in each block.
            if (c.breach || out.failed) return;
            for (const DhArguments& a : kDhArguments) {
                if (a.opcode != c.opcode) continue;
                std::string bad;
                // The first misused argument in the order index, value, ptr, fvalue is the one
                // named. DH_PIN_QUERY uses its index alone: index 2 with value 5 gives "value 5",
                // and index 2 with the rest 0 passes. fvalue is tested by its bits, so -0.0 is
                // also reported, although it compares equal to 0.0.
                if (!a.index && c.index != 0) bad = Fmt("index %d", c.index);
                else if (!a.value && c.value != 0) bad = Fmt("value %d", c.value);
                else if (!a.ptr && c.ptr != 0) bad = "a ptr " + standin::Hex(static_cast<uintptr_t>(c.ptr));
                else if (se::FloatBits(c.fvalue) != 0) bad = Fmt("fvalue %g", static_cast<double>(c.fvalue));
                if (!bad.empty())
                    out.Fail(Fmt("%s: %s passes %s, an argument it does not use (0, ptr null, fvalue 0.0)",
                                 what.c_str(), standin::OpcodeName(c), bad.c_str()));
            }
        });
    });
}

// Opens a half, hands it member words that it never posted, then runs a block and closes it. A
// half that used such a word as a place to jump to would most likely crash on the way; one that
// survives must still make proper host calls and close normally.
void MemberCalls(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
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
    // Taken after the open, so the scan below covers the seven deliveries and none of the calls
    // made while opening.
    const size_t from = host->log().size();
    // With pointers of 8 bytes the first three words are 1, 9 and 129: 1 plus a byte position of
    // 0, 8 and 128, the slots 0, 1 and 16 of a table. Each event is stamped with the current
    // clock, so it is due at once.
    for (intptr_t word : words) dsp->Deliver(SEEvent{dsp->sample_clock, EV_MEMBER_CALL, 0, 0, word, 0});
    CheckDspCallbacks(*host, from, dsp->record(), out, "EV_MEMBER_CALL with words the half never posted");
    // Gives the half a chance to act on anything it kept from the events. The scan comes before
    // this block, so the block's own host calls are not blamed on the member words.
    dsp->ProcessBlock(kHostBlockSize);
    // The half must still reach its normal end: anything but 1 here counts as damage done by the
    // events.
    const intptr_t a = dsp->Close();
    if (a != 1) out.Fail(Fmt("after EV_MEMBER_CALL with words it never posted, DSPOP_CLOSE answers %lld",
                             static_cast<long long>(a)));
}

}  // namespace

// The prerequisites of the rules that drive the half through its record
// (both tables below).
#define DSP_RECORD "factory.dsp-record.magic", "factory.dsp-record.entries"

// The rules about the running half, joined to the others by DspRules. The ids in each inner list
// are the rule's prerequisites, and dsp.lifecycle stands in the other table, so renaming it there
// means changing it here too. The two rules that send unusual input on purpose also spell out the
// trailing flags, with provokes_checks true.
static std::vector<Rule> DspContractRules() {
    const Severity E = Severity::Error;
    return {
        {"dsp.pin-indices", E,
         "Every host call of the DSP half that names a DSP pin (DH_PIN_SEND, DH_PIN_QUERY, DH_PIN_SEND_TIMED, "
         "DH_GET_PIN_BUFFER, DH_GET_BUFFER_BASE_CLOCK) names one below the pin count the host announced.",
         {DSP_RECORD, "dsp.lifecycle"}, PinIndices},
        {"dsp.process-changed", E,
         "The record's process entry changes only in a call in which the half tells the host with "
         "DH_PROCESS_CHANGED, and holds the new entry when it does (a host may read it inside the callback): a "
         "session of eight blocks, watched step by step, and " SE_LONG_SESSION_TEXT ", watched call by call.",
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
         {DSP_RECORD}, KnownOpcodes, Setup::PinTable, /*watches_only=*/false, /*provokes_checks=*/true},
        {"dsp.unused-arguments", E,
         "The DSP half's host calls pass 0, a null ptr and fvalue 0.0 for the arguments their opcode does not use "
         "(all of them for DH_GET_SAMPLE_CLOCK, DH_IDLE, DH_GET_PIN_COUNT and DH_PROCESS_CHANGED).",
         {DSP_RECORD, "dsp.lifecycle"}, UnusedArguments},
        {"dsp.member-calls", E,
         "An EV_MEMBER_CALL event whose member word the half never posted (positions in a table of virtual "
         "operations, addresses of functions and data, 0) runs nothing: no crash, no stray host call, and the half "
         "still closes with 1.",
         {DSP_RECORD, "dsp.lifecycle"}, MemberCalls, Setup::PinTable, /*watches_only=*/false,
         /*provokes_checks=*/true},
    };
}

namespace {

using standin::Call;
using standin::DspHalf;

// The description index past the last is where numbering ends.
int32_t Count(const CheckContext& ctx) { return static_cast<int32_t>(ctx.pins.size()); }

// Description i of a walk as it reads whatever the addresses: fields, texts
// (copied while its half was open).
std::string DescribeForCompare(const PinWalk& walk, size_t i) {
    // A pin's name is short: a longer one is cut where the comparison stops.
    constexpr size_t kMaxComparedName = 4096;
    // Builds one line of text for each description, so two walks can be compared as strings and a
    // failure can print both. Pointers appear as set or null, because addresses may differ between
    // halves. The texts come from the walk's own copies and not through the record's pointers.
    const SEPinProperties& p = walk.pins[i];
    const UntrustedText& name = walk.texts[i].name;
    const UntrustedText& value = walk.texts[i].value_text;
    // The quotes keep a null text apart from an empty one ('') and from the word null ('null').
    // The temporary strings behind c_str() live until the whole return expression is done, so Fmt
    // can read them; moved to a statement of their own, they would leave dangling pointers.
    return Fmt("direction %d, datatype %d, flags 0x%x, variable %s, name %s, valueText %s", p.direction, p.datatype,
               p.flags, p.variable ? "set" : "null",
               name.null ? "null" : ("'" + name.text.substr(0, kMaxComparedName) + "'").c_str(),
               value.null ? "null" : ("'" + value.text + "'").c_str());
}

// One walk of the descriptions on `dsp` through DspHalf::DescribePin, each
// into a cleared record.
PinWalk Walk(CheckContext& ctx, DspHalf* dsp) {
    return ctx.Walk([dsp](int32_t i, SEPinProperties* p) { return dsp->DescribePin(i, p); });
}

// The rule of the walk itself: it does not stand on the pin table that the
// other rules read first, so a fault there is its own.
void Numbering(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    // Counted by a walk made here and not taken from ctx.pins, because this rule has to work
    // without the shared table. `count` is also the first index past the described ones.
    const int32_t count = static_cast<int32_t>(Walk(ctx, dsp).pins.size());
    // Runs up to and including `count`, so the answer that ends the table is held to exactly 0 or
    // 1 as well. With 5 descriptions this loop tries 0 to 5, and the one after it tries 6 to 261.
    for (int32_t i = 0; i <= count; ++i) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        const intptr_t a = dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p);
        if (a != 0 && a != 1) out.Fail(Fmt("index %d answers %lld, not 0 or 1", i, static_cast<long long>(a)));
    }
    if (count >= kMaxDescriptions) out.Fail(Fmt("more than %d descriptions", kMaxDescriptions));
    // The walk ends at the first index that is not described, so a description behind that point
    // would never be seen by a host that walks the same way. These calls look for one.
    for (int32_t i = count + 1; i <= count + 256; ++i) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        if (dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p) != 0)
            out.Fail(Fmt("index %d is described after index %d answered 0 (a gap)", i, count));
    }
    // A half that compares the index just with its upper end would take a negative one as valid
    // and read in front of its table; INT_MIN tries the far end of that range.
    for (int32_t i : {-1, -2, INT_MIN}) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        if (dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p) != 0) out.Fail(Fmt("index %d is described", i));
    }
    out.Note(Fmt("%d descriptions", count));
}

void FalseUntouched(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    const int32_t count = Count(ctx);
    // A write of the same value as the fill leaves no trace, so one fill is not enough: zeros
    // written over 0x00 are invisible but show over 0xA5, and a written 0xA5 shows over 0x5A.
    for (unsigned char fill : {0xA5, 0x5A, 0x00}) {
        // The indices past the end are the first, its neighbour, one far off and the largest
        // possible; the negative ones are the nearest and the farthest.
        for (int32_t i : {count, count + 1, count + 100, -1, INT_MIN, INT_MAX}) {
            // The 32 extra bytes lie behind the record, so a write past its end lands inside this
            // array and is seen by the byte loop.
            unsigned char bytes[sizeof(SEPinProperties) + 32];
            std::memset(bytes, fill, sizeof bytes);
            if (dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, bytes) != 0) continue;  // numbering's matter
            for (size_t at = 0; at < sizeof bytes; ++at)
                if (bytes[at] != fill) {
                    out.Fail(Fmt("index %d answers 0 but changes byte %zu of the host's record", i, at));
                    // One report for each index and fill is enough; a fully written record would
                    // otherwise give a message for every byte.
                    break;
                }
        }
    }
}

void Fields(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    // Two fills, for the same reason as in FalseUntouched: a spare field set to 0 is seen over
    // 0xA5 but not over 0x00.
    for (unsigned char fill : {0xA5, 0x00}) {
        for (int32_t i = 0; i < Count(ctx); ++i) {
            unsigned char bytes[sizeof(SEPinProperties) + 32];
            std::memset(bytes, fill, sizeof bytes);
            // The record as the host filled it, kept so that the spare fields can be compared with
            // their own old values whatever the fill was. The copies go through memcpy because the
            // buffer is a plain byte array.
            SEPinProperties before;
            std::memcpy(&before, bytes, sizeof before);
            dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, bytes);
            SEPinProperties after;
            std::memcpy(&after, bytes, sizeof after);
            // Starts at the first byte behind the record. Bytes inside it are expected to change,
            // apart from the two spare fields tested below.
            for (size_t at = sizeof(SEPinProperties); at < sizeof bytes; ++at)
                if (bytes[at] != fill) {
                    out.Fail(Fmt("%s writes byte %zu, past the record's end", PinLabel(ctx, i).c_str(), at));
                    break;
                }
            if (after.spare1 != before.spare1)
                out.Fail(Fmt("%s writes spare1 (0x%x)", PinLabel(ctx, i).c_str(), after.spare1));
            if (after.spare2 != before.spare2)
                out.Fail(Fmt("%s writes spare2 (0x%x)", PinLabel(ctx, i).c_str(), after.spare2));
        }
    }
}

// Makes no half: it judges the copies of the texts that were taken when the pin table was walked.
// A name has to be a proper text, while a valueText may also be null.
void Texts(const Rule&, CheckContext& ctx, Outcome& out) {
    for (int32_t i = 0; i < Count(ctx); ++i) {
        const PinTexts& t = ctx.pin_texts[static_cast<size_t>(i)];
        if (!t.name.ok()) out.Fail(t.name.Problem(Fmt("pin %d's name", i), kMaxText));
        if (!t.value_text.null && !t.value_text.ok())
            out.Fail(t.value_text.Problem(Fmt("pin %d's valueText", i), kMaxText));
    }
}

void PatchStore(const Rule&, CheckContext& ctx, Outcome& out) {
    for (int32_t i = 0; i < Count(ctx); ++i) {
        const SEPinProperties& p = ctx.pins[static_cast<size_t>(i)];
        // All four parts must hold for a failure. An input pin with IO_PATCH_STORE alone fails;
        // adding IO_PRIVATE or IO_UI_COMMUNICATION, or making it DR_OUT, lets it pass.
        if ((p.flags & IO_PATCH_STORE) != 0 && (p.flags & IO_PRIVATE) == 0 && (p.flags & IO_UI_COMMUNICATION) == 0 &&
            p.direction != DR_OUT)
            out.Fail(Fmt("%s is stored with the patch (flags 0x%x) without IO_PRIVATE or IO_UI_COMMUNICATION",
                         PinLabel(ctx, i).c_str(), p.flags));
    }
}

// Every walk is compared with the very first walk of the pin table in this
// process (CheckContext::Walk keeps it), made before any rule could have
// walked it again: a module whose first answers differ from its later ones
// is seen, whichever rule walked first.
void Stable(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    // Both halves exist before either is walked, so the later comparison also shows whether two
    // living instances share and disturb one table.
    DspHalf* one = host->MakeDsp();
    DspHalf* two = host->MakeDsp();
    if (one == nullptr || two == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    const PinWalk& first = ctx.first_walk;
    // The counts are compared first, so that the index below is valid in both walks. The
    // comparison returns at the first pin that differs, because one shifted pin would make all the
    // pins behind it differ as well.
    auto compare = [&](const PinWalk& walk, const std::string& which) {
        if (walk.pins.size() != first.pins.size())
            return out.Fail(Fmt("%s describes %zu pins; the first walk of the pin table described %zu", which.c_str(),
                                walk.pins.size(), first.pins.size()));
        for (size_t i = 0; i < walk.pins.size(); ++i) {
            const std::string a = DescribeForCompare(first, i), b = DescribeForCompare(walk, i);
            if (a != b)
                return out.Fail(Fmt("%s describes pin %zu as %s; the first walk of the pin table as %s", which.c_str(),
                                    i, b.c_str(), a.c_str()));
        }
    };
    compare(PinWalk{ctx.pins, ctx.pin_texts}, "the walk the other rules read");
    // Three walks of the same half, to catch a table that changes when it is read again. Each
    // stage from here on runs just while nothing has failed, so the message names the earliest
    // walk that differs.
    for (int k = 1; k <= 3 && !out.failed; ++k) compare(Walk(ctx, one), Fmt("walk %d of one half", k));
    if (!out.failed) compare(Walk(ctx, two), "a second half");
    if (!out.failed) {
        // Opened last, since `one` cannot be walked as an unopened half afterwards.
        OpenDsp(one, ctx, kHostBlockSize);
        compare(Walk(ctx, one), "an opened half");
    }
}

void Codes(const Rule&, CheckContext& ctx, Outcome& out) {
    for (int32_t i = 0; i < Count(ctx); ++i) {
        const SEPinProperties& p = ctx.pins[static_cast<size_t>(i)];
        if (p.direction != DR_IN && p.direction != DR_OUT)
            out.Fail(Fmt("%s has direction code %d, neither DR_IN (0) nor DR_OUT (1)", PinLabel(ctx, i).c_str(),
                         p.direction));
        if (p.datatype < 0 || p.datatype > SE_LAST_DATA_TYPE)
            out.Fail(Fmt("%s has data type code %d, outside the table (0 to %d)", PinLabel(ctx, i).c_str(), p.datatype,
                         SE_LAST_DATA_TYPE));
        // Masks away the named flags and keeps the rest, which is also what the message prints. If
        // the named bits were 0x0F, flags of 0x13 would leave 0x10.
        if ((p.flags & ~SE_NAMED_PIN_FLAGS) != 0)
            out.Fail(Fmt("%s has flag bits 0x%x that have no IO_ name", PinLabel(ctx, i).c_str(),
                         p.flags & ~SE_NAMED_PIN_FLAGS));
    }
}

void ChoiceLists(const Rule&, CheckContext& ctx, Outcome& out) {
    int lists = 0;
    for (int32_t i = 0; i < Count(ctx); ++i) {
        const SEPinProperties& p = ctx.pins[static_cast<size_t>(i)];
        const UntrustedText& text = ctx.pin_texts[static_cast<size_t>(i)].value_text;
        // Pins of other types and choice pins without a list are passed over and not counted, so
        // the note tells how many lists were really read.
        if (p.datatype != DT_CHOICE || text.null) continue;
        if (!text.ok()) continue;  // dsp.describe.texts' matter
        ++lists;
        const toolkit::ChoiceList list = toolkit::ReadChoices(text.text);
        // A long list that walks cleanly is not a fault; the walk stops early only to save time.
        const bool only_cut = list.problem.compare(0, 9, "more than") == 0;
        // The cut is recognised by the first nine characters of the problem text, "more than".
        // That wording in ReadChoices must therefore stay as it is, or long but sound lists would
        // be reported here.
        if (!list.problem.empty() && !only_cut)
            out.Fail(Fmt("the list of %s, '%s': %s", PinLabel(ctx, i).c_str(), text.text.substr(0, 64).c_str(),
                         list.problem.c_str()));
    }
    out.Note(Fmt(lists == 1 ? "%d choice list" : "%d choice lists", lists));
}

// Takes one half through the host's whole order and checks every answer on the way. Most other
// session rules name this one as a prerequisite and then ignore those answers.
void Lifecycle(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    dsp->pin_count = ctx.dsp_pins;
    const void* record = dsp->record();
    // Reports a wrong answer and goes on, so the later steps still run and one session can show
    // several failures.
    auto expect = [&](intptr_t got, intptr_t want, const char* what) {
        if (got != want)
            out.Fail(Fmt("%s answers %lld, not %lld", what, static_cast<long long>(got), static_cast<long long>(want)));
    };
    expect(dsp->Dispatch(DSPOP_SET_SAMPLE_RATE, 0, 0, nullptr, AnnouncedRate(ctx)), 0, "DSPOP_SET_SAMPLE_RATE");
    expect(dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, kHostBlockSize), 0, "DSPOP_SET_BLOCK_SIZE");
    for (int32_t i = 0; i < Count(ctx); ++i) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        expect(dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p), 1, "DSPOP_DESCRIBE_PIN");
    }
    expect(dsp->Open(), 0, "DSPOP_OPEN");
    // There is nothing to call without a process entry, so the blocks are skipped, but the scan of
    // the host calls and the close below still take place.
    if (dsp->record()->process == nullptr) {
        out.Fail("after DSPOP_OPEN the record's process entry is null");
    } else {
        for (int block = 0; block < 8; ++block) {
            // Block 0 runs without events, so the half meets a process call before its first
            // event. From block 1 on, the pin status runs 1, 2, 0, 1, 2, 0, 1.
            if (block > 0) {  // a process call first, then events before each block
                const uint32_t now = dsp->sample_clock;
                for (int32_t type : {int32_t{EV_TIMED_MESSAGE}, 1, 6, 22}) dsp->Deliver(SEEvent{now, type, 5, 7, 0, 0});
                for (int32_t pin = 0; pin < ctx.dsp_pins; ++pin)
                    dsp->Deliver(SEEvent{now, EV_PIN_STATUS, block % 3, 0, pin, 0});
            }
            dsp->ProcessBlock(kHostBlockSize);  // what the half posted, at its stamps
        }
    }
    // Starts at entry 0, so host calls made while the half was being created are covered too. It
    // runs before the close and does not see calls made during it.
    CheckDspCallbacks(*host, 0, record, out, "lifecycle");
    // Reads the whole log for calls that were entered but did not come back, which the scan by
    // opcode and record is not asked about.
    for (const Call& c : host->log())
        if (!c.returned) out.Fail(Fmt("a call (opcode %d) never returned", c.opcode));
    // Closing is the step where success is 1 and not 0, in contrast to the setup opcodes and
    // DSPOP_OPEN above.
    expect(dsp->Close(), 1, "DSPOP_CLOSE");
}

void UnknownOpcodes(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    dsp->pin_count = ctx.dsp_pins;
    // The same opcodes are tried on the same half before and after the open, because a dispatcher
    // may take another path once it is running.
    for (int phase = 0; phase < 2; ++phase) {
        if (phase == 1) dsp->Open();
        const char* when = phase ? "after DSPOP_OPEN" : "before DSPOP_OPEN";
        for (int32_t op : kDspUnknownOpcodes) {
            // Taken anew for each opcode, so a host call is blamed on the opcode that caused it.
            const size_t from = host->log().size();
            // The arguments are deliberately not 0: a dispatcher that hands back its index or
            // value would answer 3 or 7 and be noticed, where zeros would look like the right
            // answer.
            const intptr_t a = dsp->Dispatch(op, 3, 7, nullptr, 0.5f);
            if (a != 0) out.Fail(Fmt("opcode %d %s answers %lld", op, when, static_cast<long long>(a)));
            const size_t calls = CountCallbacks(*host, from);
            if (calls != 0) out.Fail(Fmt("opcode %d %s calls the host %zu times", op, when, calls));
        }
    }
}

}  // namespace

// Returns the whole group, the rules of this table followed by those of DspContractRules. Stable
// and ChoiceLists name dsp.describe.texts as a prerequisite because they read the texts that rule
// checks. Numbering asks for Setup::Library, since it makes its own walk instead of using the
// shared pin table.
std::vector<Rule> DspRules() {
    const Severity E = Severity::Error, W = Severity::Warning;
    // DSP_RECORD expands to two ids inside each inner list. Its #undef stands behind the return,
    // which is fine because the preprocessor goes by the place in the text and not by the flow of
    // the code.
    return Joined({
        {"dsp.describe.numbering", E,
         "Pin descriptions are numbered from 0 without gaps: DSPOP_DESCRIBE_PIN answers exactly 1 or 0, and 0 for "
         "every negative index and for every index (256 checked) past the first that answers 0.",
         {DSP_RECORD}, Numbering, Setup::Library},
        {"dsp.describe.false-untouched", E,
         "A false answer of DSPOP_DESCRIBE_PIN leaves every byte of the host's record as the host filled it.",
         {DSP_RECORD}, FalseUntouched},
        {"dsp.describe.fields", E,
         "A description writes nothing past the record's end and leaves spare1 and spare2 as the host put them.",
         {DSP_RECORD}, Fields},
        {"dsp.describe.texts", E,
         "Every description names its pin with a text that ends with a NUL within 64 KiB of readable memory, and "
         "its valueText is null or such a text (read without trusting the terminator).",
         {DSP_RECORD}, Texts},
        {"dsp.describe.stable", E,
         "The pin table is the same on every walk and in every instance: the very first walk of the process, the "
         "walk the other rules read, three walks of one half, a second half and an opened half describe the same "
         "pins with the same fields and texts.",
         {DSP_RECORD, "dsp.describe.texts"}, Stable},
        {"dsp.describe.codes", W,
         "Every description uses codes of the format's tables: direction DR_IN or DR_OUT, a data type from 0 to 8, "
         "and only flag bits with an IO_ name.",
         {DSP_RECORD}, Codes},
        {"dsp.describe.choice-lists", W,
         "Every choice list (the valueText of a DT_CHOICE pin) walks with EnumListCursor without a failed check "
         "of the reader and without a text the reader cannot take.",
         {DSP_RECORD, "dsp.describe.texts"}, ChoiceLists},
        {"dsp.describe.patch-store", E,
         "A description with IO_PATCH_STORE also has IO_PRIVATE or IO_UI_COMMUNICATION, or direction DR_OUT.",
         {DSP_RECORD}, PatchStore},
        {"dsp.lifecycle", E,
         "The host's order runs through: sample rate and block size, DSPOP_OPEN, process calls, events due now, "
         "DSPOP_CLOSE; the answers are 0 and finally 1, and every host call carries the half's own record and a DH_ "
         "opcode.",
         {DSP_RECORD}, Lifecycle},
        {"dsp.unknown-opcodes", E,
         "Opcodes the DSP dispatcher does not know (4, 5, 9, 11, 14 to 64, -1, INT_MIN, INT_MAX) answer 0 and call "
         "nothing back, before and after DSPOP_OPEN.",
         {DSP_RECORD}, UnknownOpcodes},
    }, DspContractRules());
#undef DSP_RECORD
}

}  // namespace validator
