#include "tools/sem-host/run_command.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "tools/sem-host/run_csv.h"
#include "tools/toolkit/command_line.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/float_text.h"
#include "tools/toolkit/json_writer.h"
#include "tools/toolkit/module_guard.h"
#include "tools/toolkit/module_session.h"
#include "tools/toolkit/output.h"
#include "tools/toolkit/pin_names.h"
#include "tools/toolkit/pin_values.h"
#include "tools/toolkit/table_text.h"
#include "tools/toolkit/tool_version.h"
#include "tools/toolkit/trace.h"

namespace toolkit {

namespace {

struct Assignment {
    std::string pin;    // as given
    std::string value;  // as given
};

struct Resolved {
    const PinInfo* pin;
    std::string text;
    uint32_t cell;
};

// The table's layout: the pin and direction columns of fixed width, the name
// column as wide as the widest name (at least its heading) and kColumnGap
// more.
constexpr size_t kPinColumn = 5;
constexpr size_t kDirectionColumn = 5;
constexpr size_t kColumnGap = 2;

// The last GH_PIN_WRITE of a pin: an integer in value, or a float in fvalue
// with value 0.
struct PinWrite {
    int32_t value;
    float fvalue;
};

// A pin the module wrote but never described: its type is unknown, so the
// value is shown as the call carried it.
std::string UndescribedText(const PinWrite& w) {
    return w.value != 0 ? std::to_string(w.value) : FloatText(w.fvalue);
}

// Distinct pins remembered; writes to further ones are counted only.
constexpr size_t kMaxWrittenPins = 4096;

}  // namespace

CommandLine DeclareRunCommand(RunArguments* run) {
    CommandLine line(
        "run", {kRunSynopsis, kRunCsvSynopsis},
        "Creates both halves of the module, opens the DSP half, starts the GUI half, then applies each --set in "
        "the order given: the host stores the value and notifies the pin (GUIOP_PIN_CHANGED), as it does when a "
        "user changes it. Prints every output pin, and every other pin the module wrote, with index, direction, "
        "name and the value as the host received it; a pin the module wrote without describing it is marked "
        "(not described).\n"
        "\n"
        "PIN is an index (all digits: any pin, inputs and outputs) or a name, which selects the input pin of that "
        "name; an output pin is set by its index ('sem-host info FILE' lists the pins). VALUE is a float for a "
        "DT_REAL pin (3, -1.5, 1e-3, inf, nan), a label or a value of the list for a DT_CHOICE pin (with the "
        "list \"Low,High\", --set Mode=High and --set Mode=1 are the same choice), an integer otherwise.\n",
        "What the module prints goes to stderr.\n" + toolkit::ExitCodesHelp(toolkit::ExitCodesOf::InfoRun));
    line.Positionals("FILE", &run->files);
    line.Values("set", "PIN=VALUE", &run->sets, "set one pin (repeatable; also --set=PIN=VALUE)");
    line.Flag("json", &run->json, "the result as one JSON object (layout in tools/README.md, section 'sem-host run')");
    line.Flag("csv", &run->csv,
              "batch mode: stdin holds a header line of input pin names and then one row of values per line; "
              "stdout gets a header of the output pin names and one row of their values per input row. A pin is "
              "notified when its value in a row differs from the one the host holds. Empty lines are skipped, "
              "CRLF line ends and a UTF-8 byte order mark are fine. A bad row (a value that does not read, a "
              "control byte such as NUL) stops the run with exit code " + std::to_string(kExitUsage) +
                  " and a message naming its line, column and value; the rows before it are already written.");
    DeclareModuleOptions(line, &run->module);
    line.Excludes("csv", "set", "--csv takes its values from stdin, not from --set");
    line.Excludes("csv", "json", "--csv and --json do not go together");
    return line;
}

int RunModuleCommand(const std::vector<std::string>& args) {
    RunArguments run;
    CommandLine line = DeclareRunCommand(&run);
    if (!line.Parse(args)) {
        WriteStdout(line.Help());
        return kExitOk;
    }
    if (run.files.size() != 1)
        throw UsageError(run.files.empty() ? "run: FILE is missing (try 'sem-host run --help')"
                                           : "run: one FILE only, not also " + Quoted(run.files[1]) + TraceFileHint(args, run.files[1]));
    const bool csv = run.csv;
    const bool json = run.json;
    std::vector<Assignment> assignments;
    for (const std::string& set : run.sets) {
        const size_t eq = set.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError("run: --set needs PIN=VALUE, not " + Quoted(set));
        assignments.push_back(Assignment{set.substr(0, eq), set.substr(eq + 1)});
    }

    const double timeout = run.module.TimeoutSeconds();
    std::unique_ptr<TraceSink> trace;
    const TraceAddressForm addresses = run.module.AddressForm();
    if (run.module.trace) trace = TraceSink::Open(*run.module.trace, addresses);
    TraceSink* sink = trace.get();
    ModuleSession::PrepareProcess(timeout);
    // The last write to each pin the GUI half wrote (in --csv mode the rows
    // show the outputs only).
    std::map<int32_t, PinWrite> writes;
    uint64_t writes_dropped = 0;
    ModuleSession session(run.files[0], [sink, csv, &writes, &writes_dropped](const standin::Call& call) {
        if (sink) sink->Write(call);
        if (csv || call.returned || call.direction != standin::Direction::ModuleToHost ||
            call.half != standin::Half::Gui || call.opcode != GH_PIN_WRITE)
            return;
        auto it = writes.find(call.index);
        if (it != writes.end()) it->second = PinWrite{call.value, call.fvalue};
        else if (writes.size() < kMaxWrittenPins) writes.emplace(call.index, PinWrite{call.value, call.fvalue});
        else ++writes_dropped;
    });
    session.Create();
    if (csv) {
        // The rows need no log: the host records only for a trace. The module
        // guard knows module code runs from the host's border, not the log.
        session.host().set_recording(sink != nullptr);
        const int code = RunCsv(session, stdin);
        if (trace) trace->CheckWritten();
        return code;
    }

    // Every pin and value is read before the module runs.
    std::vector<Resolved> resolved;
    for (const Assignment& a : assignments) {
        const PinInfo& pin = ResolveInputPin(session.pins(), a.pin);
        uint32_t cell = 0;
        std::string error;
        if (!ParsePinValue(pin, a.value, &cell, &error)) throw UsageError(error);
        resolved.push_back(Resolved{&pin, a.value, cell});
    }

    standin::GuiHalf& gui = session.gui();
    session.dsp().Open();
    gui.Start();
    for (const Resolved& r : resolved) {
        gui.SetInt(r.pin->index, static_cast<int32_t>(r.cell));
        gui.PinChanged(r.pin->index);
    }
    auto was_written = [&writes](const PinInfo& pin) { return writes.count(pin.index) != 0; };
    // Every output, and every other pin the module wrote, as the host holds it now.
    std::vector<const PinInfo*> received;
    std::vector<uint32_t> cells;
    for (const PinInfo& pin : session.pins().pins) {
        if (!pin.IsOutput() && !was_written(pin)) continue;
        received.push_back(&pin);
        cells.push_back(gui.Bits(pin.index));
    }
    // Pins the module wrote without describing them.
    std::vector<std::pair<int32_t, PinWrite>> undescribed;
    const int32_t described = static_cast<int32_t>(session.pins().pins.size());
    for (const auto& w : writes)
        if (w.first < 0 || w.first >= described) undescribed.push_back(w);
    session.Close();
    if (trace) trace->CheckWritten();

    std::string out;
    if (json) {
        JsonWriter w(out);
        w.BeginObject();
        WriteVersionKeys(w);
        w.Key("file").String(session.path());
        w.Key("set").BeginArray();
        for (const Resolved& r : resolved) {
            w.BeginObject(true);
            w.Key("index").Int(r.pin->index);
            w.Key("name").String(r.pin->has_name ? r.pin->name.c_str() : nullptr);
            w.Key("direction").String(PinDirectionName(r.pin->raw.direction));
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
            w.Key("direction").String(PinDirectionName(pin.raw.direction));
            w.Key("described").Bool(true);
            w.Key("written").Bool(was_written(pin));
            WriteJsonValue(w, pin, cells[i]);
            w.EndObject();
        }
        for (const auto& u : undescribed) {
            w.BeginObject(true);
            w.Key("index").Int(u.first);
            w.Key("name").Null();
            w.Key("direction").Null();
            w.Key("described").Bool(false);
            w.Key("written").Bool(true);
            w.Key("value");
            if (u.second.value != 0) w.Int(u.second.value);
            else w.Float(u.second.fvalue);
            w.EndObject();
        }
        w.EndArray();
        w.Key("writesNotShown").Uint(writes_dropped);
        w.EndObject();
    } else {
        const std::string name_heading = "name";
        size_t name_width = name_heading.size();
        for (const PinInfo* pin : received) name_width = std::max(name_width, pin->DisplayName().size());
        const size_t name_column = name_width + kColumnGap;
        out += Padded("pin", kPinColumn) + Padded("dir", kDirectionColumn) + Padded(name_heading, name_column) +
               "value\n";
        for (size_t i = 0; i < received.size(); ++i) {
            const PinInfo& pin = *received[i];
            out += Padded(std::to_string(pin.index), kPinColumn) +
                   Padded(PinDirectionShort(pin.raw.direction), kDirectionColumn) +
                   Padded(pin.DisplayName(), name_column) + CellTextWithLabel(pin, cells[i]) +
                   (was_written(pin) ? "" : "  (not written)") + "\n";
        }
        for (const auto& u : undescribed)
            out += Padded(std::to_string(u.first), kPinColumn) + Padded("?", kDirectionColumn) +
                   Padded("", name_column) + UndescribedText(u.second) + "  (not described)\n";
        if (writes_dropped > 0)
            out += "(" + std::to_string(writes_dropped) + " more writes to further undescribed pins not shown)\n";
    }
    WriteStdout(out);
    return kExitOk;
}

}  // namespace toolkit
