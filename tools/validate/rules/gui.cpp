// Group gui: the GUI half's start, notifications, re-entry, unknown opcodes
// and close.
// Group gui, the rest of the GUI half's side of the host contract: the
// record's fields kept, the answers of the opcodes the dispatcher knows
// beyond start, pin change and close, and pin writes in the form of the
// pin's data type.
#include <climits>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

#include "se_sdk2/se_float_bits.h"
#include "tools/toolkit/pin_table.h"
#include "tools/validate/check/pin_label.h"
#include "tools/validate/check/callback_checks.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/check/unknown_opcodes.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

using standin::Call;
using standin::GuiHalf;

// Signed, so that the checks can compare it directly with the signed pin index of a host call,
// which may be negative.
int PinCount(const CheckContext& ctx) { return static_cast<int>(ctx.pins.size()); }

// The rounds of notifications of every pin the GUI checks here make.
constexpr int kNotifyRounds = 3;

// The GUI opcodes a host sends besides start, pin change and close, each
// with the answers it may give.
struct KnownOpcode {
    // Goes to Dispatch as it stands.
    int32_t opcode;
    // Opens the finding when this opcode's answer or its effect on the record is wrong.
    const char* name;
    // Whether 1 passes as well as 0. Of the rows below, only GUIOP_QUERY_10 sets it.
    bool may_answer_one;
};
// RecordKept and KnownOpcodes both send these in the order of the rows, so a new row adds a step
// to both checks and moving one changes what the half sees first.
constexpr KnownOpcode kKnownOpcodes[] = {
    {GUIOP_REQUEST_2, "GUIOP_REQUEST_2", false},   {GUIOP_REQUEST_3, "GUIOP_REQUEST_3", false},
    {GUIOP_REQUEST_4, "GUIOP_REQUEST_4", false},   {GUIOP_REQUEST_5, "GUIOP_REQUEST_5", false},
    {GUIOP_REQUEST_6, "GUIOP_REQUEST_6", false},   {GUIOP_REQUEST_8, "GUIOP_REQUEST_8", false},
    {GUIOP_REQUEST_9, "GUIOP_REQUEST_9", false},   {GUIOP_QUERY_10, "GUIOP_QUERY_10", true},
    {GUIOP_REQUEST_11, "GUIOP_REQUEST_11", false}, {GUIOP_REQUEST_12, "GUIOP_REQUEST_12", false},
};

// Compares field by field and answers the first difference, or an empty string when the records
// agree. The text starts with the field's name because RecordKept puts "the record's" before it:
// reserved word 2 going from 0 to 0x10 gives "reserved word 2 changed to 0x10".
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

// Takes one half through start, the notification rounds and the other opcodes, and compares its
// record with the first snapshot after each call, so that a finding names the call after which the
// change was first seen.
void RecordKept(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    GuiHalf* gui = FreshGui(host, ctx, out);
    if (gui == nullptr) return;
    // A copy, not a reference: the live record compared with itself would never show a change.
    const SEGUIRecord was = *gui->record();
    // The snapshot is not renewed after a change, so the same difference would turn up after every
    // later call. The test of out.failed keeps the report to the first one.
    auto check = [&](const std::string& what) {
        const std::string change = GuiRecordChange(was, *gui->record());
        if (!change.empty() && !out.failed) out.Fail(what + ": the record's " + change);
    };
    gui->Start(true);
    check("GUIOP_START");
    // The round number is also the scenario number, so every pin is notified under scenarios 0, 1
    // and 2. The scenario is set again before each notification, so each one starts from that
    // scenario's values.
    for (int k = 0; k < kNotifyRounds; ++k)
        for (int32_t i = 0; i < PinCount(ctx); ++i) {
            SetScenario(gui, ctx, k);
            gui->PinChanged(i);
            check(Fmt("GUIOP_PIN_CHANGED %d", i));
        }
    for (const KnownOpcode& k : kKnownOpcodes) {
        gui->Dispatch(k.opcode);
        check(k.name);
    }
}

// Sends the whole table twice to the same half, before and after start. In the second phase the
// half has therefore already seen every opcode once.
void KnownOpcodes(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    GuiHalf* gui = FreshGui(host, ctx, out);
    if (gui == nullptr) return;
    for (int phase = 0; phase < 2; ++phase) {
        const char* when = phase ? "after GUIOP_START" : "before GUIOP_START";
        if (phase == 1) gui->Start(true);
        for (const KnownOpcode& k : kKnownOpcodes) {
            // The log position before the call limits the callback check below to the host calls
            // logged from this opcode on; without it, earlier calls would be judged again under
            // the wrong name.
            const size_t from = host->log().size();
            const int32_t a = gui->Dispatch(k.opcode, 0, 0, nullptr, 0.0f);
            // An answer of 1 passes from GUIOP_QUERY_10 and fails from GUIOP_REQUEST_2; an answer
            // of 2 fails from both.
            if (a != 0 && !(k.may_answer_one && a == 1))
                out.Fail(Fmt("%s %s answers %d, not %s", k.name, when, a, k.may_answer_one ? "0 or 1" : "0"));
            CheckGuiCallbacks(*host, from, gui->record(), PinCount(ctx), out, Fmt("%s %s", k.name, when));
        }
    }
}

// A pin write carries both an integer and a float. This check looks at the one that the pin's data
// type does not use and requires it to be zero; whether the value in use is a sensible one is left
// to WrittenValues.
void WriteForms(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    GuiHalf* gui = FreshGui(host, ctx, out);
    if (gui == nullptr) return;
    const int n = PinCount(ctx);
    size_t writes = 0;
    // Judges the pin writes logged since `from`. For a DT_REAL pin, fvalue 0.5 with value 0 passes
    // and value 3 fails. For other pins fvalue is compared by its bits, so -0.0 fails too,
    // although it equals 0.0 as a float.
    auto check = [&](size_t from, const std::string& what) {
        ForCallbacks(*host, from, [&](const Call& c) {
            if (c.breach || c.opcode != GH_PIN_WRITE || c.index < 0 || c.index >= n) return;  // gui.pin-change's
            ++writes;
            // The range test above must come first, since the index comes from the module and is
            // used here to subscript the pin table.
            const int32_t type = ctx.pins[static_cast<size_t>(c.index)].datatype;
            if (type == DT_REAL && c.value != 0)
                out.Fail(Fmt("%s: GH_PIN_WRITE of %s, a DT_REAL pin, passes the integer %d (a float goes in "
                             "fvalue, value 0)",
                             what.c_str(), PinLabel(ctx, c.index).c_str(), c.value));
            else if (type != DT_REAL && se::FloatBits(c.fvalue) != 0)
                out.Fail(Fmt("%s: GH_PIN_WRITE of %s, an integer pin (data type %d), passes the float %g (an "
                             "integer goes in value, fvalue 0.0)",
                             what.c_str(), PinLabel(ctx, c.index).c_str(), type, static_cast<double>(c.fvalue)));
        });
    };
    size_t from = host->log().size();
    gui->Start(true);
    check(from, "GUIOP_START");
    for (int k = 0; k < kNotifyRounds; ++k)
        for (int32_t i = 0; i < n; ++i) {
            SetScenario(gui, ctx, k);
            // Moved on for each notification, so that a write is counted once and reported under
            // the notification it came in.
            from = host->log().size();
            gui->PinChanged(i);
            check(from, "notification of " + PinLabel(ctx, i));
        }
    // The text claims that every write was in form, so it is given only when nothing failed. A
    // count of 0 shows that the check had no write to judge.
    if (!out.failed) out.Note(Fmt("%zu pin writes, each in its pin's form", writes));
}

// The values of each choice pin's list (none: the list cannot be read, which
// dsp.choice-lists judges).
std::vector<std::optional<std::set<int32_t>>> ChoiceValues(const CheckContext& ctx) {
    // One slot for each pin, at the pin's own index. A slot left without a set means "do not judge
    // this pin"; an empty set would instead reject every value written to it.
    std::vector<std::optional<std::set<int32_t>>> values(ctx.pins.size());
    for (size_t i = 0; i < ctx.pins.size(); ++i) {
        const UntrustedText& text = ctx.pin_texts[i].value_text;
        // The text is parsed only once it is known to be present and readable. Pins of other data
        // types keep their empty slot.
        if (ctx.pins[i].datatype != DT_CHOICE || text.null || !text.ok()) continue;
        const toolkit::ChoiceList list = toolkit::ReadChoices(text.text);
        if (!list.problem.empty()) continue;
        std::set<int32_t> set;
        for (const toolkit::Choice& c : list.choices) set.insert(c.value);
        values[i] = std::move(set);
    }
    return values;
}

// Drives one half through the usual scenarios and then through extreme inputs, and judges each
// written value by its pin's type. Floats and choices are judged as the log is read; texts are
// judged at the end, from the list the half keeps of unterminated ones.
void WrittenValues(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    GuiHalf* gui = FreshGui(host, ctx, out);
    if (gui == nullptr) return;
    const int n = PinCount(ctx);
    const auto choices = ChoiceValues(ctx);
    // Counts for the closing note, which show how much of each kind was really judged.
    size_t floats = 0, choice_writes = 0, texts = 0;
    auto check = [&](size_t from, const std::string& what) {
        ForCallbacks(*host, from, [&](const Call& c) {
            if (c.breach || c.index < 0 || c.index >= n) return;  // gui.pin-change's
            const size_t pin = static_cast<size_t>(c.index);
            if (c.opcode == GH_PIN_WRITE_TEXT) {
                // Only counted here; the loop over unterminated_texts below reports the bad ones.
                ++texts;
                return;
            }
            if (c.opcode != GH_PIN_WRITE) return;
            const int32_t type = ctx.pins[pin].datatype;
            if (type == DT_REAL) {
                ++floats;
                // Rejects NaN and both infinities, which a converter may produce from the zero and
                // 1e30 rounds, for example by dividing by its input.
                if (!std::isfinite(c.fvalue))
                    out.Fail(Fmt("%s: GH_PIN_WRITE of %s writes %g, which no host can show or pass on",
                                 what.c_str(), PinLabel(ctx, c.index).c_str(), static_cast<double>(c.fvalue)));
            } else if (type == DT_CHOICE && choices[pin]) {
                // Reached only for a pin whose list could be read. With the list values 0, 1 and
                // 2, a write of 2 passes and a write of 5 fails.
                ++choice_writes;
                if (!choices[pin]->count(c.value))
                    out.Fail(Fmt("%s: GH_PIN_WRITE of %s writes the choice %d, which its list '%s' does not have",
                                 what.c_str(), PinLabel(ctx, c.index).c_str(), c.value,
                                 ctx.pin_texts[pin].value_text.text.substr(0, 64).c_str()));
            }
        });
    };
    // The scenarios of the other GUI rules, then every real input at 0 (the
    // origin of a converter), at -0 and at 1e30.
    const size_t unterminated_before = gui->unterminated_texts.size();
    size_t from = host->log().size();
    gui->Start(true);
    check(from, "GUIOP_START");
    // Used in the rounds after the usual ones: round 3 takes 0, round 4 takes -0 and round 5 takes
    // 1e30.
    const float extremes[] = {0.0f, -0.0f, 1e30f};
    // 3 usual rounds and 3 extremes make 6. Counting the array's elements keeps the total right
    // when a value is added to it.
    const int scenarios = kNotifyRounds + static_cast<int>(sizeof extremes / sizeof extremes[0]);
    // A failure ends the run after the current round, not at once, so the remaining pins of that
    // round are still notified.
    for (int k = 0; k < scenarios && !out.failed; ++k)
        for (int32_t i = 0; i < n; ++i) {
            // The scenario is set first and the extremes are written over it. In the other order
            // the scenario could replace them, and the half would be notified with the usual
            // values.
            SetScenario(gui, ctx, k);
            if (k >= kNotifyRounds)
                for (int32_t p = 0; p < n; ++p)
                    if (ctx.pins[static_cast<size_t>(p)].datatype == DT_REAL)
                        gui->SetFloat(p, extremes[k - kNotifyRounds]);
            from = host->log().size();
            gui->PinChanged(i);
            check(from, Fmt("notification of %s (%s)", PinLabel(ctx, i).c_str(),
                            k < kNotifyRounds ? "the usual values"
                                              : Fmt("every real pin at %g", static_cast<double>(extremes[k - kNotifyRounds])).c_str()));
        }
    // Starts at the count taken before GUIOP_START, so that texts recorded while the half was
    // being set up are not reported here.
    for (size_t u = unterminated_before; u < gui->unterminated_texts.size(); ++u)
        out.Fail(Fmt("GH_PIN_WRITE_TEXT of %s passes a text with no NUL within the %zu bytes a host reads",
                     PinLabel(ctx, gui->unterminated_texts[u].index).c_str(), GuiHalf::kMostWrittenText));
    if (!out.failed)
        out.Note(Fmt("%zu float writes finite, %zu choice writes in their lists, %zu texts terminated", floats,
                     choice_writes, texts));
}

}  // namespace

// The prerequisites of the rules that drive the half through its record
// (both tables below).
#define GUI_RECORD "factory.gui-record.magic", "factory.gui-record.entries"

// The names in the braces are prerequisites. gui.written-values needs gui.write-forms because it
// reads a float from fvalue and a choice from value: with a value in the wrong field it would
// judge the wrong one.
static std::vector<Rule> GuiContractRules() {
    const Severity E = Severity::Error;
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
        {"gui.written-values", E,
         "Every value the GUI half writes is one a host can take: every float finite, every choice one of its "
         "list's values, every text with its NUL within the 64 KiB a host reads; for the usual values and with "
         "every real input at 0, -0 and 1e30.",
         {GUI_RECORD, "gui.pin-change", "gui.write-forms"}, WrittenValues},
    };
}

namespace {

using standin::Call;
using standin::Direction;
using standin::GuiHalf;
using standin::Host;

// Runs start and three rounds of notifications of every pin on a fresh half;
// answers the trace of its host calls.
std::vector<std::string> NotifyRun(Host& host, const CheckContext& ctx, Outcome& out) {
    GuiHalf* gui = host.MakeGui();
    if (gui == nullptr) {
        out.Fail("makeModule(0, MT_GUI) answers null");
        // The empty trace stands for a half that was never made. If both runs end here the traces
        // are equal, and the null answer is the only finding.
        return {};
    }
    const int n = PinCount(ctx);
    SetUpGuiPins(gui, ctx);
    SetScenario(gui, ctx, 0);
    // Kept for the whole run, so that the trace covers start and all rounds; `at` below moves on
    // with each notification.
    const size_t from = host.log().size();
    gui->Start(true);
    for (int k = 0; k < 3; ++k) {
        for (int32_t i = 0; i < n; ++i) {
            SetScenario(gui, ctx, k);
            const size_t at = host.log().size();
            const int32_t a = gui->PinChanged(i);
            if (a != 0) out.Fail(Fmt("GUIOP_PIN_CHANGED for %s answers %d", PinLabel(ctx, i).c_str(), a));
            CheckGuiCallbacks(host, at, gui->record(), n, out, "notification of " + PinLabel(ctx, i));
        }
    }
    // Taken before the close, so that host calls made while closing are not part of what PinChange
    // compares.
    std::vector<std::string> trace = Trace(host, from);
    gui->Close();
    return trace;
}

// Runs the same sequence on two halves, one after the other, in the same host. A difference
// between the traces means that something other than the pin values, such as state shared between
// halves or uninitialised memory, affects the half's calls.
void PinChange(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    const std::vector<std::string> a = NotifyRun(*host, ctx, out);
    const std::vector<std::string> b = NotifyRun(*host, ctx, out);
    if (a != b) {
        // Finds the first call that differs. When one trace is the beginning of the other, k stops
        // at the shorter length: with 5 and 7 calls and the first 5 equal, k is 5 and the message
        // sets "nothing" against the sixth call.
        size_t k = 0;
        while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
        out.Fail(Fmt("two fresh halves given the same pin values differ at host call %zu: %s against %s", k,
                     k < a.size() ? a[k].c_str() : "nothing", k < b.size() ? b[k].c_str() : "nothing"));
    }
    out.Note(Fmt("%d pins, %zu host calls per run", PinCount(ctx), a.size()));
}

// Both flags go to the same half, so the start with flag 1 also tests a second start on a half
// already started.
void Start(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    GuiHalf* gui = FreshGui(host, ctx, out);
    if (gui == nullptr) return;
    for (bool flag : {false, true}) {
        const size_t from = host->log().size();
        const int32_t a = gui->Start(flag);
        if (a != 0) out.Fail(Fmt("GUIOP_START with flag %d answers %d", flag ? 1 : 0, a));
        CheckGuiCallbacks(*host, from, gui->record(), PinCount(ctx), out,
                          Fmt("GUIOP_START with flag %d", flag ? 1 : 0));
    }
}

// Unlike KnownOpcodes, this check accepts no host call at all, well formed or not, and tries each
// opcode both before and after start.
void UnknownOpcodes(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    GuiHalf* gui = FreshGui(host, ctx, out);
    if (gui == nullptr) return;
    for (int phase = 0; phase < 2; ++phase) {
        if (phase == 1) gui->Start(true);
        for (int32_t op : kGuiUnknownOpcodes) {
            const size_t from = host->log().size();
            // The arguments are not zero, so a dispatcher that answers with one of them, such as
            // the index 3, is caught.
            const int32_t a = gui->Dispatch(op, 3, 7, nullptr, 0.5f);
            if (a != 0) out.Fail(Fmt("opcode %d answers %d", op, a));
            const size_t calls = CountCallbacks(*host, from);
            if (calls != 0) out.Fail(Fmt("opcode %d calls the host %zu times", op, calls));
        }
    }
}

// Closes one half untouched and one after use, then reads the whole log for host calls that carry
// a record already closed.
void Close(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    GuiHalf* gui = FreshGui(host, ctx, out);
    if (gui == nullptr) return;
    // Both halves exist before either closes, so no record address is
    // reused while the log is read.
    GuiHalf* used = FreshGui(host, ctx, out);
    if (used == nullptr) return;
    // Fetched before the close and afterwards used only as an address to compare; what it points
    // to is not read again.
    const void* fresh = gui->record();
    const int32_t a = gui->Close();
    if (a != 1) out.Fail(Fmt("GUIOP_CLOSE on a fresh half answers %d", a));
    SetScenario(used, ctx, 1);
    used->Start(true);
    for (int32_t i = 0; i < PinCount(ctx); ++i) used->PinChanged(i);
    const void* record = used->record();
    const int32_t b = used->Close();
    if (b != 1) out.Fail(Fmt("GUIOP_CLOSE after start and notifications answers %d", b));
    // Nothing in the log may name a record after its close returned.
    bool closed_fresh = false, closed_used = false;
    // The log is read in order with one flag for each half, so a call counts against a half only
    // after that half's own close entry. Calls of the used half that follow the close of the fresh
    // one are still in order.
    for (const Call& c : host->log()) {
        if (c.direction == Direction::ModuleToHost &&
            ((closed_fresh && c.record == fresh) || (closed_used && c.record == record)))
            out.Fail("a host call carries the record of a closed half");
        // A close that did not return leaves the flag unset. The |= keeps a flag set when the
        // other half's close comes by later.
        if (c.direction == Direction::HostToModule && c.opcode == GUIOP_CLOSE && c.returned) {
            closed_fresh |= c.record == fresh;
            closed_used |= c.record == record;
        }
    }
}

// Answers each host call of the half with another notification from inside that call, and measures
// how deep this goes. A half that holds back nested notifications stops the chain itself; for one
// that does not, the depth limit stops it.
void ReentrantNotify(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    GuiHalf* gui = FreshGui(host, ctx, out);
    if (gui == nullptr) return;
    const int n = PinCount(ctx);
    // Started before the hook is in place, so that host calls made during start bring no
    // notifications.
    gui->Start(true);
    const int kDepth = 8;
    int depth = 0, deepest = 0;
    bool too_deep = false;
    // Every path answers nullopt: the hook adds notifications but gives no answer of its own to
    // the host call.
    host->on_callback = [&](const Call& c, void*) -> std::optional<intptr_t> {
        // Calls of another record are left alone, and without pins there is nothing to notify.
        if (c.record != gui->record() || n == 0) return std::nullopt;
        // Tested before the count goes up, so 8 nested notifications are allowed and a host call
        // from inside the eighth sets too_deep. Sending no more from there lets the chain unwind
        // instead of using up the stack.
        if (depth >= kDepth) {
            too_deep = true;
            return std::nullopt;
        }
        ++depth;
        deepest = depth > deepest ? depth : deepest;
        // Notifies the pin the host call was about, the likeliest to start a loop, or pin 0 when
        // the index names no pin: with 4 pins, index 2 notifies pin 2 and index 7 notifies pin 0.
        gui->PinChanged(c.index >= 0 && c.index < n ? c.index : 0);
        // Undoes the increment once the nested call is back, so that depth counts the
        // notifications still open and not all those sent.
        --depth;
        return std::nullopt;
    };
    // The pin number also serves as the scenario number, so the values change from one
    // notification to the next. One chain that goes too deep settles the result and ends the loop.
    for (int32_t i = 0; i < n && !too_deep; ++i) {
        SetScenario(gui, ctx, i);
        const int32_t a = gui->PinChanged(i);
        if (a != 0) out.Fail(Fmt("GUIOP_PIN_CHANGED for %s answers %d", PinLabel(ctx, i).c_str(), a));
    }
    // The hook holds references to locals declared after `host`, which are gone before the host
    // is. Left in place, it could be called during the host's teardown and use them.
    host->on_callback = nullptr;
    if (too_deep)
        out.Fail(Fmt("notifications sent from inside the half's host calls nest %d levels deep: the half takes each "
                     "one at once, with no guard against re-entry",
                     kDepth));
    else out.Note(Fmt("deepest nesting %d", deepest));
}

}  // namespace

// GUI_RECORD must still be defined for this table, so it is undefined only at the end of this
// function. Re-entry is the one rule here with severity W; the others use E.
std::vector<Rule> GuiRules() {
    const Severity E = Severity::Error, W = Severity::Warning;
    return Joined({
        {"gui.start", E,
         "GUIOP_START with flag 0 and with flag 1 answers 0, and its host calls carry the half's own record, a GH_ "
         "opcode and a described pin.",
         {GUI_RECORD}, Start},
        {"gui.pin-change", E,
         "GUIOP_PIN_CHANGED for every described pin answers 0; reads hand a 4-byte cell, writes a null ptr, both "
         "for described pins; two fresh halves given the same pin values make the same host calls.",
         {GUI_RECORD}, PinChange},
        {"gui.reentrant-notify", W,
         "A notification sent from inside one of the half's own host calls is taken without unbounded nesting (at "
         "most 8 levels).",
         {GUI_RECORD, "gui.pin-change"}, ReentrantNotify},
        {"gui.unknown-opcodes", E, "Opcodes outside 0 to 12 (13 to 64, -1, INT_MIN, INT_MAX) answer 0 and call "
                                   "nothing back.",
         {GUI_RECORD}, UnknownOpcodes},
        {"gui.close", E,
         "GUIOP_CLOSE answers 1, on a fresh half and on one that was started and notified, and nothing calls back "
         "with the record afterwards.",
         {GUI_RECORD, "gui.pin-change"}, Close},
    }, GuiContractRules());
#undef GUI_RECORD
}

}  // namespace validator
