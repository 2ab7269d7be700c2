// Group dsp: the DSP half's descriptions, its life from open to close, and
// opcodes it does not know.
#include <climits>
#include <cstring>

#include "tools/semtool/pin_table.h"
#include "tools/validate/callback_checks.h"
#include "tools/validate/check_context.h"
#include "tools/validate/format.h"
#include "tools/validate/host_box.h"
#include "tools/validate/host_session.h"
#include "tools/validate/outcome.h"
#include "tools/validate/rules.h"
#include "tools/validate/unknown_opcodes.h"
#include "tools/validate/untrusted_text.h"

namespace semtool::validate {

namespace {

using sehost::Call;
using sehost::DspHalf;

// The description index past the last is where numbering ends.
int32_t Count(const CheckContext& ctx) { return static_cast<int32_t>(ctx.pins.size()); }

// Description i of a walk as it reads whatever the addresses: fields, texts
// (copied while its half was open).
std::string DescribeForCompare(const PinWalk& walk, size_t i) {
    // A pin's name is short: a longer one is cut where the comparison stops.
    constexpr size_t kMaxComparedName = 4096;
    // Pins and texts of a walk run in parallel: entry i of both belongs to description i.
    const SEPinProperties& p = walk.pins[i];
    const UntrustedText& name = walk.texts[i].name;
    const UntrustedText& value = walk.texts[i].value_text;
    // The variable pointer is reduced to set or null because its address may differ between
    // instances without the description differing. Null and empty texts stay distinct: null is
    // printed bare, an empty text as two quotes.
    return Fmt("direction %d, datatype %d, flags 0x%x, variable %s, name %s, valueText %s", p.direction, p.datatype,
               p.flags, p.variable ? "set" : "null",
               name.null ? "null" : ("'" + name.text.substr(0, kMaxComparedName) + "'").c_str(),
               value.null ? "null" : ("'" + value.text + "'").c_str());
}

// One walk of the descriptions on `dsp` through DspHalf::DescribePin, each
// into a cleared record.
PinWalk Walk(CheckContext& ctx, DspHalf* dsp) {
    // The stopping rule and the cap on descriptions belong to CheckContext::Walk; this only
    // supplies the call that asks the half for one description.
    return ctx.Walk([dsp](int32_t i, SEPinProperties* p) { return dsp->DescribePin(i, p); });
}

// The rule of the walk itself: it does not stand on the pin table that the
// other rules read first, so a fault there is its own.
void Numbering(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    // The count comes from a walk on this very half, not from ctx.pins, so the check works even
    // when the shared table could not be read.
    const int32_t count = static_cast<int32_t>(Walk(ctx, dsp).pins.size());
    // The range includes count itself, so the index that ended the walk is asked once more.
    // Dispatch is used directly to see the raw answer: a 2 would pass as true elsewhere but is a
    // finding here.
    for (int32_t i = 0; i <= count; ++i) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        const intptr_t a = dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p);
        if (a != 0 && a != 1) out.Fail(Fmt("index %d answers %lld, not 0 or 1", i, static_cast<long long>(a)));
    }
    // A walk that reaches the cap has found no end to the numbering, so the count is not to be
    // taken as the module's real number of pins.
    if (count >= kMaxDescriptions) out.Fail(Fmt("more than %d descriptions", kMaxDescriptions));
    // Looks for descriptions hidden behind the first 0. With 5 descriptions, index 5 ended the
    // walk and 6 to 261 are asked here; a module that skips index 5 but describes 6 is caught.
    for (int32_t i = count + 1; i <= count + 256; ++i) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        if (dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p) != 0)
            out.Fail(Fmt("index %d is described after index %d answered 0 (a gap)", i, count));
    }
    // Negative indices, down to the smallest int, catch a bounds test that looks only at the upper
    // end.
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
    // Three fills, because a write that stores the fill's own value leaves no trace: a module that
    // clears the record before answering 0 passes under 0x00 but shows under the other two.
    for (unsigned char fill : {0xA5, 0x5A, 0x00}) {
        // The first index past the table and its neighbour probe the boundary; the others lie far
        // outside on both sides.
        for (int32_t i : {count, count + 1, count + 100, -1, INT_MIN, INT_MAX}) {
            // The 32 extra bytes show writes that run past the record's end.
            unsigned char bytes[sizeof(SEPinProperties) + 32];
            std::memset(bytes, fill, sizeof bytes);
            // An index that is described after all may rightly fill the record, so its bytes say
            // nothing about this rule.
            if (dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, bytes) != 0) continue;  // numbering's matter
            for (size_t at = 0; at < sizeof bytes; ++at)
                if (bytes[at] != fill) {
                    out.Fail(Fmt("index %d answers 0 but changes byte %zu of the host's record", i, at));
                    break;
                }
        }
    }
}

void Fields(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    // A module that writes 0 to a spare field goes unseen over a cleared record but changes the
    // 0xA5 pattern, so both fills are needed.
    for (unsigned char fill : {0xA5, 0x00}) {
        for (int32_t i = 0; i < Count(ctx); ++i) {
            unsigned char bytes[sizeof(SEPinProperties) + 32];
            std::memset(bytes, fill, sizeof bytes);
            // Copies of the record are taken before and after the call. memcpy moves them out of
            // the byte array, so the fields can be read by name without viewing the array as
            // another type.
            SEPinProperties before;
            std::memcpy(&before, bytes, sizeof before);
            dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, bytes);
            SEPinProperties after;
            std::memcpy(&after, bytes, sizeof after);
            for (size_t at = sizeof(SEPinProperties); at < sizeof bytes; ++at)
                if (bytes[at] != fill) {
                    out.Fail(Fmt("pin %d writes byte %zu, past the record's end", i, at));
                    break;
                }
            // The spare fields are compared with what the host put there, not with 0: in the first
            // pass they must still hold the 0xA5 pattern.
            if (after.spare1 != before.spare1) out.Fail(Fmt("pin %d writes spare1 (0x%x)", i, after.spare1));
            if (after.spare2 != before.spare2) out.Fail(Fmt("pin %d writes spare2 (0x%x)", i, after.spare2));
        }
    }
}

void Texts(const Rule&, CheckContext& ctx, Outcome& out) {
    for (int32_t i = 0; i < Count(ctx); ++i) {
        // Works only on the table and texts already gathered in the context, which have one entry
        // each per pin, so no host or half is made here.
        const PinTexts& t = ctx.pin_texts[static_cast<size_t>(i)];
        // The name must be a readable text. For valueText, null is a valid answer and is let
        // through before ok() is asked.
        if (!t.name.ok()) out.Fail(t.name.Problem(Fmt("pin %d's name", i), kMaxText));
        if (!t.value_text.null && !t.value_text.ok())
            out.Fail(t.value_text.Problem(Fmt("pin %d's valueText", i), kMaxText));
    }
}

// The most of a pin's name a message quotes.
constexpr size_t kMaxNameInMessage = 256;

void PatchStore(const Rule&, CheckContext& ctx, Outcome& out) {
    for (int32_t i = 0; i < Count(ctx); ++i) {
        const SEPinProperties& p = ctx.pins[static_cast<size_t>(i)];
        // All four conditions must hold for a finding: stored with the patch, neither private nor
        // for the user interface, and not an output. Any one of the two flags or DR_OUT is enough
        // to satisfy the rule.
        if ((p.flags & IO_PATCH_STORE) != 0 && (p.flags & IO_PRIVATE) == 0 && (p.flags & IO_UI_COMMUNICATION) == 0 &&
            p.direction != DR_OUT)
            out.Fail(Fmt("pin %d ('%s') is an input stored with the patch (flags 0x%x) without IO_PRIVATE or "
                         "IO_UI_COMMUNICATION",
                         i, ctx.pin_texts[static_cast<size_t>(i)].name.text.substr(0, kMaxNameInMessage).c_str(),
                         p.flags));
    }
}

// Every walk is compared with the very first walk of the pin table in this
// process (CheckContext::Walk keeps it), made before any rule could have
// walked it again: a module whose first answers differ from its later ones
// is seen, whichever rule walked first.
void Stable(const Rule&, CheckContext& ctx, Outcome& out) {
    // Both halves are made before any comparison, so the second one exists, not yet walked here,
    // while the first is walked three times.
    HostBox host(ctx.api());
    DspHalf* one = host->MakeDsp();
    DspHalf* two = host->MakeDsp();
    if (one == nullptr || two == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    const PinWalk& first = ctx.first_walk;
    auto compare = [&](const PinWalk& walk, const std::string& which) {
        // The counts are compared first; the loop below uses one index for both walks and would
        // read past the shorter one otherwise.
        if (walk.pins.size() != first.pins.size())
            return out.Fail(Fmt("%s describes %zu pins; the first walk of the pin table described %zu", which.c_str(),
                                walk.pins.size(), first.pins.size()));
        for (size_t i = 0; i < walk.pins.size(); ++i) {
            const std::string a = DescribeForCompare(first, i), b = DescribeForCompare(walk, i);
            // Stops at the first pin that differs, since one shifted pin would make all those
            // after it differ too.
            if (a != b)
                return out.Fail(Fmt("%s describes pin %zu as %s; the first walk of the pin table as %s", which.c_str(),
                                    i, b.c_str(), a.c_str()));
        }
    };
    // The shared table is checked first: if it differs from the first walk, the other rules judged
    // a table that the module does not give consistently.
    compare(PinWalk{ctx.pins, ctx.pin_texts}, "the walk the other rules read");
    // Repeated walks of one half show state that builds up in the instance. Each later comparison
    // runs only while nothing has failed, so the message names the first walk that went wrong.
    for (int k = 1; k <= 3 && !out.failed; ++k) compare(Walk(ctx, one), Fmt("walk %d of one half", k));
    if (!out.failed) compare(Walk(ctx, two), "a second half");
    if (!out.failed) {
        // Opening comes last because it changes the half's state; the earlier walks need it
        // unopened.
        OpenDsp(one, ctx, kHostBlockSize);
        compare(Walk(ctx, one), "an opened half");
    }
}

// The format's table of data type codes runs from 0 to this.
constexpr int32_t kLastDataTypeCode = 8;

void Codes(const Rule&, CheckContext& ctx, Outcome& out) {
    // Masking with the complement leaves just the bits outside these five names, and the message
    // prints those alone, not the whole flags word.
    const uint32_t kNamedFlags = IO_REPEAT_LAST | IO_PRIVATE | IO_UI_COMMUNICATION | IO_UI_WITH_DSP_PIN | IO_PATCH_STORE;
    for (int32_t i = 0; i < Count(ctx); ++i) {
        const SEPinProperties& p = ctx.pins[static_cast<size_t>(i)];
        if (p.direction != DR_IN && p.direction != DR_OUT)
            out.Fail(Fmt("pin %d has direction code %d, neither DR_IN (0) nor DR_OUT (1)", i, p.direction));
        if (p.datatype < 0 || p.datatype > kLastDataTypeCode)
            out.Fail(Fmt("pin %d has data type code %d, outside the table (0 to %d)", i, p.datatype,
                         kLastDataTypeCode));
        if ((p.flags & ~kNamedFlags) != 0)
            out.Fail(Fmt("pin %d has flag bits 0x%x that have no IO_ name", i, p.flags & ~kNamedFlags));
    }
}

void ChoiceLists(const Rule&, CheckContext& ctx, Outcome& out) {
    int lists = 0;
    for (int32_t i = 0; i < Count(ctx); ++i) {
        const SEPinProperties& p = ctx.pins[static_cast<size_t>(i)];
        const UntrustedText& text = ctx.pin_texts[static_cast<size_t>(i)].value_text;
        if (p.datatype != DT_CHOICE || text.null) continue;
        if (!text.ok()) continue;  // dsp.describe.texts' matter
        // Counted only after the type, null and readability tests, so the note tells how many
        // lists were really walked.
        ++lists;
        const ChoiceList list = ReadChoices(text.text);
        // A long list that walks cleanly is not a fault; the walk stops early only to save time.
        const bool only_cut = list.problem.compare(0, 9, "more than") == 0;
        // The cut is recognised by the first nine characters of the problem text, "more than". The
        // wording in ReadChoices and this test must change together, or long lists become
        // findings.
        if (!list.problem.empty() && !only_cut)
            out.Fail(Fmt("pin %d's list '%s': %s", i, text.text.substr(0, 64).c_str(), list.problem.c_str()));
    }
    out.Note(Fmt(lists == 1 ? "%d choice list" : "%d choice lists", lists));
}

void Lifecycle(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    dsp->pin_count = ctx.dsp_pins;
    // Kept from the start, so that the callbacks can be held against the record makeModule gave.
    const void* record = dsp->record();
    auto expect = [&](intptr_t got, intptr_t want, const char* what) {
        if (got != want)
            out.Fail(Fmt("%s answers %lld, not %lld", what, static_cast<long long>(got), static_cast<long long>(want)));
    };
    // Sample rate and block size come before DSPOP_OPEN, as in the host's order; each answer is
    // checked, and a wrong one does not stop the session.
    expect(dsp->Dispatch(DSPOP_SET_SAMPLE_RATE, 0, 0, nullptr, kSampleRate), 0, "DSPOP_SET_SAMPLE_RATE");
    expect(dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, kHostBlockSize), 0, "DSPOP_SET_BLOCK_SIZE");
    for (int32_t i = 0; i < Count(ctx); ++i) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        expect(dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p), 1, "DSPOP_DESCRIBE_PIN");
    }
    expect(dsp->Open(), 0, "DSPOP_OPEN");
    // Without a process entry there is nothing to call, so the blocks are skipped; the callback
    // checks and the close still run.
    if (dsp->record()->process == nullptr) {
        out.Fail("after DSPOP_OPEN the record's process entry is null");
    } else {
        for (int block = 0; block < 8; ++block) {
            dsp->Process();
            // The clock is read after the process call and stamped on each event, so all of them
            // are due at once.
            const uint32_t now = dsp->sample_clock;
            for (int32_t type : {int32_t{EV_TIMED_MESSAGE}, 1, 6, 22}) dsp->Deliver(SEEvent{now, type, 5, 7, 0, 0});
            // Each DSP pin gets a status in every block, and the value cycles with the block: 0,
            // 1, 2, 0, 1, 2, 0, 1 over the eight.
            for (int32_t pin = 0; pin < ctx.dsp_pins; ++pin) dsp->Deliver(SEEvent{now, EV_PIN_STATUS, block % 3, 0, pin, 0});
            // The limit is the last clock of this block. If a block had 64 samples and now were
            // 128, posts up to 191 run here, and the clock then moves to 192, where the next block
            // starts.
            dsp->RunUntil(now + kHostBlockSize - 1);  // what the half posted, at its time
            dsp->sample_clock = now + kHostBlockSize;
        }
    }
    // Starts at log position 0, so callbacks made while the half was created, described and opened
    // are judged as well. It runs before the close and so does not cover callbacks made during it.
    CheckDspCallbacks(*host, 0, record, out, "lifecycle");
    for (const Call& c : host->log())
        if (!c.returned) out.Fail(Fmt("a call (opcode %d) never returned", c.opcode));
    // The close is the one step here, besides the descriptions, that must answer 1 instead of 0.
    expect(dsp->Close(), 1, "DSPOP_CLOSE");
}

void UnknownOpcodes(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    dsp->pin_count = ctx.dsp_pins;
    // The same half goes through both phases, so the second also shows that the unknown opcodes
    // sent earlier did not keep it from being opened.
    for (int phase = 0; phase < 2; ++phase) {
        if (phase == 1) dsp->Open();
        const char* when = phase ? "after DSPOP_OPEN" : "before DSPOP_OPEN";
        for (int32_t op : kDspUnknownOpcodes) {
            // Marks the end of the log before the call, so that only callbacks made by this one
            // opcode are counted.
            const size_t from = host->log().size();
            // Index, value and fvalue are all non-zero, so a dispatcher that hands one of them
            // back as its answer is noticed.
            const intptr_t a = dsp->Dispatch(op, 3, 7, nullptr, 0.5f);
            if (a != 0) out.Fail(Fmt("opcode %d %s answers %lld", op, when, static_cast<long long>(a)));
            const size_t calls = CountCallbacks(*host, from);
            if (calls != 0) out.Fail(Fmt("opcode %d %s calls the host %zu times", op, when, calls));
        }
    }
}

}  // namespace

std::vector<Rule> DspRules() {
    const Severity E = Severity::Error, W = Severity::Warning;
// Stands for two rule ids inside the braces of each entry, so it must expand to a plain
// comma-separated list. It is undefined after the table to keep the name local.
#define DSP_RECORD "factory.dsp-record.magic", "factory.dsp-record.entries"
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

}  // namespace semtool::validate
