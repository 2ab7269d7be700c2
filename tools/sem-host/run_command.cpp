#include "tools/sem-host/run_command.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "tools/sem-host/run_csv.h"
#include "tools/sem-host/sandboxed.h"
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

// What run's command line asks for, read and checked before the module is
// loaded.
struct RunRequest {
    std::string file;
    std::vector<PinAssignment> sets;
    bool json = false;
    bool csv = false;
    std::optional<std::string> trace;
    TraceAddressForm addresses = TraceAddressForm::Names;
    double timeout_seconds = 0;
    sandbox::Options sandboxing;
    sandbox::Paths paths;  // what --sandbox shows
};

// The table's layout: the pin and direction columns of fixed width, the name
// column as wide as the widest name (at least its heading) and kColumnGap
// more.
constexpr size_t kPinColumn = 5;
constexpr size_t kDirectionColumn = 5;
constexpr size_t kColumnGap = 2;

// The last write of a pin: GH_PIN_WRITE, an integer in value or a float in
// fvalue with value 0; or GH_PIN_WRITE_TEXT, whose text the host keeps.
struct PinWrite {
    int32_t value;
    float fvalue;
    bool text;
};

// A text as shown: in double quotes, control bytes escaped as in JSON.
std::string TextShown(const std::string& text) { return JsonQuoted(text); }

// A pin the module wrote but never described: its type is unknown, so the
// value is shown as the call carried it.
std::string UndescribedText(const PinWrite& w) {
    // The integer decides: value 7 prints as 7 whatever fvalue holds, while value 0 prints fvalue,
    // so an integer write of 0 also takes the float path.
    return w.value != 0 ? std::to_string(w.value) : FloatText(w.fvalue);
}

// Distinct pins remembered; writes to further ones are counted only.
constexpr size_t kMaxWrittenPins = 4096;

// The last write to each pin the GUI half wrote, as the calls go by.
class PinWrites {
public:
    void Note(const standin::Call& call) {
        if (call.returned || call.direction != standin::Direction::ModuleToHost || call.half != standin::Half::Gui ||
            (call.opcode != GH_PIN_WRITE && call.opcode != GH_PIN_WRITE_TEXT))
            return;
        const PinWrite write{call.value, call.fvalue, call.opcode == GH_PIN_WRITE_TEXT};
        auto it = last_.find(call.index);
        if (it != last_.end()) it->second = write;
        else if (last_.size() < kMaxWrittenPins) last_.emplace(call.index, write);
        else ++dropped_;
    }
    bool Wrote(int32_t index) const { return last_.count(index) != 0; }
    // Whether the pin's last write was a text.
    bool WroteText(int32_t index) const {
        const auto it = last_.find(index);
        return it != last_.end() && it->second.text;
    }
    const std::map<int32_t, PinWrite>& last() const { return last_; }
    uint64_t dropped() const { return dropped_; }

private:
    std::map<int32_t, PinWrite> last_;
    uint64_t dropped_ = 0;
};

// What the host holds once the settings are applied: every output pin and
// every other pin the module wrote (pointing into the session's pin table),
// and the pins the module wrote without describing them.
struct RunResult {
    struct Received {
        const PinInfo* pin;
        uint32_t cell;
        bool written;
        std::optional<std::string> text;  // when the last write was a text: the host's
    };
    struct Undescribed {
        int32_t index;
        PinWrite write;
        std::string text;  // the host's, for a text write
    };
    std::vector<PinSetting> settings;
    std::vector<Received> received;
    std::vector<Undescribed> undescribed;
    uint64_t writes_not_shown = 0;
};

// The parse step. False when help was asked for (and written).
bool ReadRunRequest(const std::vector<std::string>& args, RunRequest* request) {
    RunArguments run;
    CommandLine line = DeclareRunCommand(&run);
    if (!line.Parse(args)) {
        WriteStdout(line.Help());
        return false;
    }
    if (run.files.size() != 1)
        throw UsageError(run.files.empty() ? "run: FILE is missing (try 'sem-host run --help')"
                                           : "run: one FILE only, not also " + Quoted(run.files[1]) +
                                                 TraceFileHint(args, run.files[1]));
    request->file = run.files[0];
    for (const std::string& set : run.sets) request->sets.push_back(ParsePinAssignment("run", set));
    request->json = run.json;
    request->csv = run.csv;
    request->timeout_seconds = run.module.TimeoutSeconds();
    request->addresses = run.module.AddressForm();
    request->trace = run.module.trace;
    request->sandboxing = run.sandboxing;
    request->paths = ModuleCommandPaths(request->file, run.module);
    return true;
}

// The run step: every pin and value is read before the module runs; then
// the DSP half is opened, the GUI half started and each setting stored and
// notified in order; last the halves are closed.
RunResult ApplySettings(ModuleSession& session, const std::vector<PinAssignment>& sets, const PinWrites& writes) {
    RunResult result;
    for (const PinAssignment& a : sets)
        result.settings.push_back(ReadPinSetting(ResolveInputPin(session.pins(), a.pin), a.value, ""));

    standin::GuiHalf& gui = session.gui();
    session.dsp().Open();
    gui.Start();
    for (const PinSetting& s : result.settings) {
        gui.SetInt(s.pin->index, static_cast<int32_t>(s.cell));
        gui.PinChanged(s.pin->index);
    }
    auto text_of = [&gui](int32_t index) {
        const auto it = gui.texts.find(index);
        return it == gui.texts.end() ? std::string() : it->second;
    };
    for (const PinInfo& pin : session.pins().pins) {
        if (!pin.IsOutput() && !writes.Wrote(pin.index)) continue;
        RunResult::Received x{&pin, gui.Bits(pin.index), writes.Wrote(pin.index), std::nullopt};
        if (writes.WroteText(pin.index)) x.text = text_of(pin.index);
        result.received.push_back(x);
    }
    const int32_t described = static_cast<int32_t>(session.pins().pins.size());
    for (const auto& w : writes.last())
        if (w.first < 0 || w.first >= described)
            result.undescribed.push_back(
                RunResult::Undescribed{w.first, w.second, w.second.text ? text_of(w.first) : std::string()});
    result.writes_not_shown = writes.dropped();
    session.Close();
    return result;
}

// The report step, as a table.
std::string RunTable(const RunResult& r) {
    const std::string name_heading = "name";
    size_t name_width = name_heading.size();
    for (const RunResult::Received& x : r.received) name_width = std::max(name_width, x.pin->DisplayName().size());
    const size_t name_column = name_width + kColumnGap;
    std::string out = Padded("pin", kPinColumn) + Padded("dir", kDirectionColumn) +
                      Padded(name_heading, name_column) + "value\n";
    for (const RunResult::Received& x : r.received)
        out += Padded(std::to_string(x.pin->index), kPinColumn) +
               Padded(PinDirectionShort(x.pin->raw.direction), kDirectionColumn) +
               Padded(x.pin->DisplayName(), name_column) +
               (x.text ? TextShown(*x.text) : CellTextWithLabel(*x.pin, x.cell)) +
               (x.written ? "" : "  (not written)") + "\n";
    for (const auto& u : r.undescribed)
        out += Padded(std::to_string(u.index), kPinColumn) + Padded("?", kDirectionColumn) + Padded("", name_column) +
               (u.write.text ? TextShown(u.text) : UndescribedText(u.write)) + "  (not described)\n";
    if (r.writes_not_shown > 0)
        out += "(" + std::to_string(r.writes_not_shown) + " more writes to further undescribed pins not shown)\n";
    return out;
}

// The report step, as JSON.
std::string RunJson(const std::string& path, const RunResult& r) {
    std::string out;
    JsonWriter w(out);
    w.BeginObject();
    WriteVersionKeys(w);
    w.Key("file").String(path);
    w.Key("set").BeginArray();
    for (const PinSetting& s : r.settings) {
        w.BeginObject(true);
        w.Key("index").Int(s.pin->index);
        w.Key("name").String(s.pin->has_name ? s.pin->name.c_str() : nullptr);
        w.Key("direction").String(PinDirectionName(s.pin->raw.direction));
        w.Key("text").String(s.text);
        WriteJsonValue(w, *s.pin, s.cell);
        w.EndObject();
    }
    w.EndArray();
    w.Key("received").BeginArray();
    for (const RunResult::Received& x : r.received) {
        w.BeginObject(true);
        w.Key("index").Int(x.pin->index);
        w.Key("name").String(x.pin->has_name ? x.pin->name.c_str() : nullptr);
        w.Key("direction").String(PinDirectionName(x.pin->raw.direction));
        w.Key("described").Bool(true);
        w.Key("written").Bool(x.written);
        if (x.text) w.Key("value").String(*x.text);
        else WriteJsonValue(w, *x.pin, x.cell);
        w.EndObject();
    }
    for (const auto& u : r.undescribed) {
        w.BeginObject(true);
        w.Key("index").Int(u.index);
        w.Key("name").Null();
        w.Key("direction").Null();
        w.Key("described").Bool(false);
        w.Key("written").Bool(true);
        w.Key("value");
        if (u.write.text) w.String(u.text);
        else if (u.write.value != 0) w.Int(u.write.value);
        else w.Float(u.write.fvalue);
        w.EndObject();
    }
    w.EndArray();
    w.Key("writesNotShown").Uint(r.writes_not_shown);
    w.EndObject();
    return out;
}

}  // namespace

CommandLine DeclareRunCommand(RunArguments* run) {
    CommandLine line(
        "run", {kRunSynopsis, kRunCsvSynopsis},
        "Creates both halves of the module, opens the DSP half, starts the GUI half, then applies each --set in "
        "the order given: the host stores the value and notifies the pin (GUIOP_PIN_CHANGED), as it does when a "
        "user changes it. Prints every output pin, and every other pin the module wrote, with index, direction, "
        "name and the value as the host received it (a text the module wrote, GH_PIN_WRITE_TEXT, in double "
        "quotes); a pin the module wrote without describing it is marked (not described).\n"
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
    sandbox::DeclareOptions(line, &run->sandboxing);
    line.Excludes("csv", "set", "--csv takes its values from stdin, not from --set");
    line.Excludes("csv", "json", "--csv and --json do not go together");
    return line;
}

int RunModuleCommand(const std::vector<std::string>& args) {
    RunRequest request;
    if (!ReadRunRequest(args, &request)) return kExitOk;
    std::unique_ptr<TraceSink> trace;
    if (const auto code = StartModuleCommand("run", args, request.sandboxing, request.paths, request.trace,
                                             request.addresses, request.timeout_seconds, &trace))
        return *code;
    TraceSink* sink = trace.get();
    PinWrites writes;
    const bool csv = request.csv;
    ModuleSession session(request.file, [sink, csv, &writes](const standin::Call& call) {
        if (sink) sink->Write(call);
        if (!csv) writes.Note(call);  // the --csv rows show the outputs only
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
    const RunResult result = ApplySettings(session, request.sets, writes);
    if (trace) trace->CheckWritten();
    WriteStdout(request.json ? RunJson(session.path(), result) : RunTable(result));
    return kExitOk;
}

}  // namespace toolkit
