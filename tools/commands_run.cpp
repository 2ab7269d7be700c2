/*
 * Carries out one run: checks the arguments, creates the module session, then either hands it to
 * RunCsv or applies the assignments in order and reports the pins. One callback on the session
 * feeds the trace and records which pins the GUI half wrote; it is installed on construction, so
 * it is there for the calls made from Create on. Pins and values are resolved after Create but
 * before the DSP half is opened, so a bad --set stops the run there. Cells are copied before the
 * session closes, and the report is built in one string and written at the end.
 */
#include "tools/commands_run.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "tools/cli_args.h"
#include "tools/commands_csv.h"
#include "tools/failure.h"
#include "tools/json_writer.h"
#include "tools/module_session.h"
#include "tools/output.h"
#include "tools/pin_values.h"
#include "tools/trace.h"

namespace semhost {

const char kRunHelp[] =
    "usage: sem-host run FILE [--set PIN=VALUE]... [--json] [--trace[=FILE]]\n"
    "       sem-host run FILE --csv [--trace[=FILE]] < INPUT.csv\n"
    "\n"
    "Creates both halves of the module, opens the DSP half, starts the GUI half,\n"
    "then applies each --set in the order given: the host stores the value and\n"
    "notifies the pin (GUIOP_PIN_CHANGED), as it does when a user changes it.\n"
    "Prints every output pin, and every other pin the module wrote, with index,\n"
    "direction, name and the value as the host received it.\n"
    "\n"
    "PIN is an index (all digits: any pin, inputs and outputs) or a name, which\n"
    "selects the input pin of that name: \"Distance\" and \"Angle\" are the input\n"
    "pins 5 and 6; the outputs of the same names are pins 3 and 4.\n"
    "VALUE is a float for a DT_REAL pin (3, -1.5, 1e-3, inf, nan), a label or a\n"
    "value of the list for a DT_CHOICE pin (--set \"Angle Mode\"=360 and\n"
    "--set \"Angle Mode\"=1 are the same choice), an integer otherwise.\n"
    "\n"
    "  --set PIN=VALUE  set one pin (repeatable; also --set=PIN=VALUE)\n"
    "  --json           the result as one JSON object (layout in README.md)\n"
    "  --csv            batch mode: stdin holds a header line of input pin names\n"
    "                   and then one row of values per line; stdout gets a header\n"
    "                   of the output pin names and one row of their values per\n"
    "                   input row. A pin is notified when its value in a row\n"
    "                   differs from the one the host holds. Empty lines are\n"
    "                   skipped. A bad row stops the run with exit code 2 and a\n"
    "                   message naming its line and value; the rows before it\n"
    "                   are already written.\n"
    "  --trace[=FILE]   every call between host and module, one JSON object per\n"
    "                   line, to FILE or to stderr\n"
    "  --help           this text\n"
    "\n"
    "Exit codes: 0 success, 2 usage or input error, 3 FILE cannot be loaded or is\n"
    "not a module.\n";

namespace {

// A --set split at its first '='. It stays text because the pin table that gives it meaning comes
// from the session, which does not exist yet when the arguments are checked.
struct Assignment {
    std::string pin;    // as given
    std::string value;  // as given
};

// An assignment matched to its pin. `pin` points into the session's pin table and must not outlive
// it; `cell` is the parsed value as 32 bits, and `text` is kept for the JSON report.
struct Resolved {
    const PinInfo* pin;
    std::string text;
    uint32_t cell;
};

// Pads with spaces on the right and never cuts. Comparing sizes first also keeps the unsigned
// subtraction from wrapping when the text is wider than the column.
std::string Padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

int RunRun(const std::vector<std::string>& args) {
    const ParsedArgs parsed = ParseArgs(
        "run", args,
        {kHelpOption, kTraceOption, {"json", ArgKind::Flag}, {"csv", ArgKind::Flag}, {"set", ArgKind::Value}});
    // Comes before the check for FILE, so "run --help" works on its own; an unknown option has
    // already thrown by then.
    if (parsed.Has("help")) {
        WriteStdout(kRunHelp);
        return kExitOk;
    }
    if (parsed.positional.size() != 1)
        throw UsageError(parsed.positional.empty() ? "run: FILE is missing (try 'sem-host run --help')"
                                                   : "run: one FILE only, not also " + Quoted(parsed.positional[1]));
    const bool csv = parsed.Has("csv");
    const bool json = parsed.Has("json");
    std::vector<Assignment> assignments;
    for (const std::string& set : parsed.Values("set")) {
        const size_t eq = set.find('=');
        // Position 0 would mean an empty pin name. An empty value passes here and is left to
        // ParsePinValue, and "A=B=1" becomes pin "A" with value "B=1".
        if (eq == std::string::npos || eq == 0)
            throw UsageError("run: --set needs PIN=VALUE, not " + Quoted(set));
        assignments.push_back(Assignment{set.substr(0, eq), set.substr(eq + 1)});
    }
    // Both conflicts are refused before the session is constructed, so they are reported without
    // touching FILE.
    if (csv && !assignments.empty()) throw UsageError("run: --csv takes its values from stdin, not from --set");
    if (csv && json) throw UsageError("run: --csv and --json do not go together");

    std::unique_ptr<TraceSink> trace;
    // The last --trace wins. A bare one yields an empty string rather than nullopt, so the test is
    // for presence and not for text.
    if (const auto destination = parsed.Last("trace")) trace = TraceSink::Open(*destination);
    // The callback captures this plain pointer, null without a trace. `trace` and `written` are
    // declared before the session and so destroyed after it, which keeps both valid for calls made
    // while the session is torn down.
    TraceSink* sink = trace.get();
    // Which pins the GUI half wrote.
    std::vector<bool> written;
    ModuleSession session(parsed.positional[0], [sink, &written](const sehost::Call& call) {
        if (sink) sink->Write(call);
        // The index is checked before it sizes the vector: a negative one would turn into a huge
        // size_t, and kMaxPins limits the growth.
        if (!call.returned && call.direction == sehost::Direction::ModuleToHost && call.half == sehost::Half::Gui &&
            call.opcode == GH_PIN_WRITE && call.index >= 0 && call.index < kMaxPins) {
            // Grows on demand with false entries: a first write to pin 5 makes the size 6 and
            // leaves pins 0 to 4 unmarked.
            if (static_cast<size_t>(call.index) >= written.size()) written.resize(static_cast<size_t>(call.index) + 1);
            written[static_cast<size_t>(call.index)] = true;
        }
    });
    session.Create();
    if (csv) {
        // The rows need no log: the host records only for a trace.
        session.host().set_recording(sink != nullptr);
        return RunCsv(session, stdin);
    }

    // Every pin and value is read before the module runs.
    std::vector<Resolved> resolved;
    // ParsePinValue needs the resolved pin because the pin's type decides how the text is read.
    // One bad assignment throws before any is applied.
    for (const Assignment& a : assignments) {
        const PinInfo& pin = ResolveInputPin(session.pins(), a.pin);
        uint32_t cell = 0;
        std::string error;
        if (!ParsePinValue(pin, a.value, &cell, &error)) throw UsageError(error);
        resolved.push_back(Resolved{&pin, a.value, cell});
    }

    sehost::GuiHalf& gui = session.gui();
    session.dsp().Open();
    gui.Start();
    // Unlike RunCsv, this notifies even when the value equals the one already held. Two
    // assignments to one pin are both applied, and the later one stays.
    for (const Resolved& r : resolved) {
        gui.SetInt(r.pin->index, static_cast<int32_t>(r.cell));
        gui.PinChanged(r.pin->index);
    }
    // The vector reaches no further than the highest pin written, so the size is tested first and
    // a pin beyond it counts as not written.
    auto was_written = [&written](const PinInfo& pin) {
        return static_cast<size_t>(pin.index) < written.size() && written[static_cast<size_t>(pin.index)];
    };
    // Every output, and every other pin the module wrote, as the host holds it now.
    std::vector<const PinInfo*> received;
    std::vector<uint32_t> cells;
    for (const PinInfo& pin : session.pins().pins) {
        if (!pin.IsOutput() && !was_written(pin)) continue;
        received.push_back(&pin);
        // Read after the last notification and while the session is still open; cells[i] belongs
        // to received[i] in both reports below.
        cells.push_back(gui.Bits(pin.index));
    }
    // The reports below still follow pointers into the pin table, so the table has to survive the
    // close.
    session.Close();

    std::string out;
    if (json) {
        JsonWriter w(out);
        w.BeginObject();
        w.Key("file").String(session.path());
        w.Key("set").BeginArray();
        for (const Resolved& r : resolved) {
            w.BeginObject(true);
            w.Key("index").Int(r.pin->index);
            // A pin without a name passes a null pointer, not an empty string, which keeps the two
            // cases apart.
            w.Key("name").String(r.pin->has_name ? r.pin->name.c_str() : nullptr);
            w.Key("direction").String(DirectionName(r.pin->raw.direction));
            w.Key("text").String(r.text);
            WriteJsonValue(w, *r.pin, r.cell);
            w.EndObject();
        }
        w.EndArray();
        w.Key("received").BeginArray();
        for (size_t i = 0; i < received.size(); ++i) {
            const PinInfo& pin = *received[i];
            w.BeginObject(true);
            w.Key("index").Int(pin.index);
            w.Key("name").String(pin.has_name ? pin.name.c_str() : nullptr);
            w.Key("direction").String(DirectionName(pin.raw.direction));
            w.Key("written").Bool(was_written(pin));
            WriteJsonValue(w, pin, cells[i]);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    } else {
        // Starts at the length of the heading "name", so the column fits it even when no pin is
        // listed. With a longest name of 8 the column is 10 wide, which leaves a gap of two.
        size_t name_width = 4;
        for (const PinInfo* pin : received) name_width = std::max(name_width, pin->DisplayName().size());
        out += Padded("pin", 5) + Padded("dir", 5) + Padded("name", name_width + 2) + "value\n";
        for (size_t i = 0; i < received.size(); ++i) {
            const PinInfo& pin = *received[i];
            out += Padded(std::to_string(pin.index), 5) + Padded(DirectionShort(pin.raw.direction), 5) +
                   Padded(pin.DisplayName(), name_width + 2) + CellTextWithLabel(pin, cells[i]) +
                   (was_written(pin) ? "" : "  (not written)") + "\n";
        }
    }
    // The report goes out in one piece, so a failure further up leaves no half-written result on
    // stdout.
    WriteStdout(out);
    return kExitOk;
}

}  // namespace semhost
