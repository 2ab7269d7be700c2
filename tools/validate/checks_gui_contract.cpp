// Group gui, the rest of the GUI half's side of the host contract: the
// record's fields kept, the answers of the opcodes the dispatcher knows
// beyond start, pin change and close, and pin writes in the form of the
// pin's data type.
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
using sehost::GuiHalf;

// The cast keeps the bounds tests on a host call's pin index signed, so that -1 is seen as below 0
// rather than as a huge number.
int PinCount(const CheckContext& ctx) { return static_cast<int>(ctx.pins.size()); }

// The rounds of notifications of every pin the GUI checks here make.
constexpr int kNotifyRounds = 3;

// The GUI opcodes a host sends besides start, pin change and close, each
// with the answers it may give.
struct KnownOpcode {
    int32_t opcode;
    const char* name;
    // True where the answer 1 is accepted beside 0. It widens the test by that one value only.
    bool may_answer_one;
};
// Walked both by the record check and by the answer check, so an opcode added here is covered by
// both. The name is what their messages print.
constexpr KnownOpcode kKnownOpcodes[] = {
    {GUIOP_REQUEST_2, "GUIOP_REQUEST_2", false},   {GUIOP_REQUEST_3, "GUIOP_REQUEST_3", false},
    {GUIOP_REQUEST_4, "GUIOP_REQUEST_4", false},   {GUIOP_REQUEST_5, "GUIOP_REQUEST_5", false},
    {GUIOP_REQUEST_6, "GUIOP_REQUEST_6", false},   {GUIOP_REQUEST_8, "GUIOP_REQUEST_8", false},
    {GUIOP_REQUEST_9, "GUIOP_REQUEST_9", false},   {GUIOP_QUERY_10, "GUIOP_QUERY_10", true},
    {GUIOP_REQUEST_11, "GUIOP_REQUEST_11", false}, {GUIOP_REQUEST_12, "GUIOP_REQUEST_12", false},
};

// Answers the first field that differs, in words that complete "the record's ...", or an empty
// string when nothing changed. Later differences are not told once one is found.
std::string GuiRecordChange(const SEGUIRecord& was, const SEGUIRecord& now) {
    if (now.magic != was.magic) return Fmt("magic changed to 0x%08x", now.magic);
    if (now.version != was.version) return Fmt("version changed to %d", now.version);
    if (now.dispatcher != was.dispatcher) return "dispatcher changed";
    if (now.hostValue != was.hostValue) return "hostValue changed";
    if (now.object != was.object) return "object changed";
    for (int i = 0; i < 5; ++i)
        if (now.reserved[i] != was.reserved[i]) return Fmt("reserved word %d changed to 0x%x", i, now.reserved[i]);
    return "";
}

// Copies the record once, before the half has been sent GUIOP_START, and compares the live record
// with that copy after every step, so a change is reported with the step that made it.
void RecordKept(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    GuiHalf* gui = FreshGui(host, ctx, out);
    if (gui == nullptr) return;
    const SEGUIRecord was = *gui->record();
    auto check = [&](const std::string& what) {
        const std::string change = GuiRecordChange(was, *gui->record());
        // The comparison is with the first copy, so a changed field would differ again after every
        // later step. Reporting stops at the first failure, which names the step at fault.
        if (!change.empty() && !out.failed) out.Fail(what + ": the record's " + change);
    };
    gui->Start(true);
    check("GUIOP_START");
    for (int k = 0; k < kNotifyRounds; ++k)
        for (int32_t i = 0; i < PinCount(ctx); ++i) {
            SetScenario(gui, ctx, k);
            gui->PinChanged(i);
            check(Fmt("GUIOP_PIN_CHANGED %d", i));
        }
    // These follow the start and the notifications on the same half, so they meet a record and an
    // object already in use.
    for (const KnownOpcode& k : kKnownOpcodes) {
        gui->Dispatch(k.opcode);
        check(k.name);
    }
}

// Goes through the table twice on one half, once before GUIOP_START and once after, and checks
// both the answer and the host calls made meanwhile.
void KnownOpcodes(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    GuiHalf* gui = FreshGui(host, ctx, out);
    if (gui == nullptr) return;
    for (int phase = 0; phase < 2; ++phase) {
        const char* when = phase ? "after GUIOP_START" : "before GUIOP_START";
        if (phase == 1) gui->Start(true);
        for (const KnownOpcode& k : kKnownOpcodes) {
            const size_t from = host->log().size();
            const int32_t a = gui->Dispatch(k.opcode, 0, 0, nullptr, 0.0f);
            // An answer of 1 passes for GUIOP_QUERY_10 and fails for GUIOP_REQUEST_2; an answer of
            // 2 or -1 fails for both.
            if (a != 0 && !(k.may_answer_one && a == 1))
                out.Fail(Fmt("%s %s answers %d, not %s", k.name, when, a, k.may_answer_one ? "0 or 1" : "0"));
            CheckGuiCallbacks(*host, from, gui->record(), PinCount(ctx), out, Fmt("%s %s", k.name, when));
        }
    }
}

// Drives start and three rounds of notifications, and after each step looks at the pin writes
// logged since the step began. A write carries both an integer and a float, and the one that its
// pin's type does not use must be zero.
void WriteForms(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    GuiHalf* gui = FreshGui(host, ctx, out);
    if (gui == nullptr) return;
    const int n = PinCount(ctx);
    size_t writes = 0;
    auto check = [&](size_t from, const std::string& what) {
        ForCallbacks(*host, from, [&](const Call& c) {
            // The range test also protects the lookup in ctx.pins below, since the index comes
            // from the module.
            if (c.breach || c.opcode != GH_PIN_WRITE || c.index < 0 || c.index >= n) return;  // gui.pin-change's
            // Counts well-formed and ill-formed writes alike; the total is noted only when no
            // write failed.
            ++writes;
            // For a DT_REAL pin, value 0 with fvalue 0.5 passes and value 1 fails whatever the
            // float is. For other types, value 7 with fvalue 0.0 passes. The float is tested by
            // its bits, so -0.0, which compares equal to 0.0 but has its sign bit set, fails too.
            const int32_t type = ctx.pins[static_cast<size_t>(c.index)].datatype;
            if (type == DT_REAL && c.value != 0)
                out.Fail(Fmt("%s: GH_PIN_WRITE of pin %d, a DT_REAL pin, passes the integer %d (a float goes in "
                             "fvalue, value 0)",
                             what.c_str(), c.index, c.value));
            else if (type != DT_REAL && se::FloatBits(c.fvalue) != 0)
                out.Fail(Fmt("%s: GH_PIN_WRITE of pin %d, an integer pin (data type %d), passes the float %g (an "
                             "integer goes in value, fvalue 0.0)",
                             what.c_str(), c.index, type, static_cast<double>(c.fvalue)));
        });
    };
    size_t from = host->log().size();
    gui->Start(true);
    check(from, "GUIOP_START");
    for (int k = 0; k < kNotifyRounds; ++k)
        for (int32_t i = 0; i < n; ++i) {
            SetScenario(gui, ctx, k);
            // Moved up before each notification, so a write is checked once and blamed on the
            // notification that caused it.
            from = host->log().size();
            gui->PinChanged(i);
            check(from, Fmt("notification of pin %d", i));
        }
    // With no writes at all the rule still passes, and the note then says 0.
    if (!out.failed) out.Note(Fmt("%zu pin writes, each in its pin's form", writes));
}

}  // namespace

std::vector<Rule> GuiContractRules() {
    const Severity E = Severity::Error;
#define GUI_RECORD "factory.gui-record.magic", "factory.gui-record.entries"
    return {
        {"gui.record-kept", E,
         "The GUI record's fields (magic, version, dispatcher, hostValue, object and the five reserved words) keep "
         "what makeModule answered, through start, notifications and the other opcodes.",
         {GUI_RECORD, "gui.pin-change"}, RecordKept},
        {"gui.known-opcodes", E,
         "The GUI opcodes besides start, pin change and close (GUIOP_REQUEST_2 to 6, 8, 9, 11 and 12) answer 0, and "
         "GUIOP_QUERY_10 answers 0 or 1, before and after GUIOP_START; their host calls are well formed.",
         {GUI_RECORD}, KnownOpcodes},
        {"gui.write-forms", E,
         "Every GH_PIN_WRITE has the form of its pin's data type: a DT_REAL pin's value in fvalue with value 0, "
         "any other pin's in value with fvalue 0.0.",
         {GUI_RECORD, "gui.pin-change"}, WriteForms},
    };
#undef GUI_RECORD
}

}  // namespace semtool::validate
