/*
 * Loads one module without running it as a processor and reports its descriptor, its two records
 * and its pin table, as aligned text or as one JSON object. RunInfoCommand parses the arguments,
 * starts the module command, creates a session and hands it to InfoText or InfoJson, which read
 * from the session and build a string. That string goes to stdout as the last step, so a failure
 * thrown on the way leaves no partial report there.
 */
#include "tools/sem-host/info_command.h"

#include <algorithm>
#include <memory>

#include "host/hex.h"
#include "tools/sem-host/sandboxed.h"
#include "tools/toolkit/command_line.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/json_writer.h"
#include "tools/toolkit/module_guard.h"
#include "tools/toolkit/module_session.h"
#include "tools/toolkit/output.h"
#include "tools/toolkit/table_text.h"
#include "tools/toolkit/tool_version.h"
#include "tools/toolkit/trace.h"

namespace toolkit {

namespace {

using standin::HexWord;

// The text's layout: each field's name padded to kFieldColumn; the lines of
// the about text and of the pin table indented by kIndent; the table's index
// and direction columns of fixed width, the others as wide as their widest
// cell (at least their heading) and kColumnGap apart; a pin's value text and
// choices under it, indented by kDetailIndent.
constexpr size_t kFieldColumn = 19;
constexpr size_t kIndent = 2;
constexpr size_t kIndexColumn = 7;
constexpr size_t kDirectionColumn = 5;
constexpr size_t kColumnGap = 2;
// Equal to kIndent + kIndexColumn (2 + 7), so a pin's details start right under the direction
// column.
constexpr size_t kDetailIndent = 9;

// Needs a created session. A text the descriptor lacks prints as (null), which keeps it apart from
// one that is present but empty.
std::string InfoText(ModuleSession& session) {
    const SEModuleDescriptor& d = session.descriptor();
    const DescriptorTexts& t = session.texts();
    const std::string indent(kIndent, ' ');
    std::string out;
    // The longest name, "framework version", has 17 characters, so 19 columns leave at least two
    // blanks before a value.
    auto field = [&out](const char* name, const std::string& value) {
        out += Padded(name, kFieldColumn) + value + "\n";
    };
    field("file", session.path());
    field("identifier", t.has_identifier ? t.identifier : "(null)");
    field("display name", t.has_display_name ? t.display_name : "(null)");
    field("property bits", HexWord(d.propertyBits));
    field("framework version", std::to_string(d.frameworkVersion));
    out += "about text\n";
    if (!t.has_about_text) {
        out += indent + "(null)\n";
    } else {
        std::string line;
        // The terminating NUL ends the last line just as a newline ends the others, so it is
        // flushed before the break. "a\n\nb" gives "| a", "|" and "| b"; a text that ends in a
        // newline gets a final "|", and an empty text gives a single "|".
        for (const char* p = t.about_text.c_str();; ++p) {
            if (*p == '\n' || *p == '\0') {
                out += line.empty() ? indent + "|\n" : indent + "| " + line + "\n";
                line.clear();
                if (*p == '\0') break;
            } else {
                line += *p;
            }
        }
    }
    const SEModuleRecord* dsp = session.dsp().record();
    const SEGUIRecord* gui = session.gui().record();
    field("DSP record", "magic " + HexWord(dsp->magic) + ", version " + std::to_string(dsp->version));
    field("GUI record", "magic " + HexWord(gui->magic) + ", version " + std::to_string(gui->version));

    const PinTable& table = session.pins();
    field("pins", std::to_string(table.pins.size()) +
                      (table.truncated ? " (reading stopped there; the module describes more)" : ""));
    const std::string type_heading = "datatype";
    const std::string flags_heading = "flags";
    size_t type_width = type_heading.size();
    size_t flags_width = flags_heading.size();
    // A pass of its own, because the heading row, written before any pin, already needs the final
    // widths. With no cell longer than "datatype", that column is 8 + 2 = 10 wide.
    for (const PinInfo& pin : table.pins) {
        type_width = std::max(type_width, DataTypeText(pin.raw.datatype).size());
        flags_width = std::max(flags_width, FlagText(pin.raw.flags).size());
    }
    const std::string detail(kDetailIndent, ' ');
    out += indent + Padded("index", kIndexColumn) + Padded("dir", kDirectionColumn) +
           Padded(type_heading, type_width + kColumnGap) + Padded(flags_heading, flags_width + kColumnGap) + "name\n";
    for (const PinInfo& pin : table.pins) {
        out += indent + Padded(std::to_string(pin.index), kIndexColumn) +
               Padded(PinDirectionShort(pin.raw.direction), kDirectionColumn) +
               Padded(DataTypeText(pin.raw.datatype), type_width + kColumnGap) +
               Padded(FlagText(pin.raw.flags), flags_width + kColumnGap) + pin.DisplayName() + "\n";
        if (pin.has_value_text) out += detail + "value text \"" + pin.value_text + "\"\n";
        if (pin.IsChoice() && pin.has_value_text) {
            for (const Choice& c : pin.list.choices)
                out += detail + "choice " + std::to_string(c.index) + ": value " + std::to_string(c.value) +
                       ", label \"" + c.label + "\"\n";
            // Printed after the choices, not instead of them, so a list that has both shows both.
            if (!pin.list.problem.empty()) out += detail + "problem: " + pin.list.problem + "\n";
        }
    }
    return out;
}

// Gives the same facts as InfoText, but with the numeric code beside each direction and data type
// name and the raw flags beside the flag names, so a reader need not depend on the names.
std::string InfoJson(ModuleSession& session) {
    const SEModuleDescriptor& d = session.descriptor();
    const DescriptorTexts& t = session.texts();
    std::string out;
    JsonWriter json(out);
    json.BeginObject();
    WriteVersionKeys(json);
    json.Key("file").String(session.path());
    json.Key("descriptor").BeginObject();
    // A null pointer stands for a missing text, so it is not passed off as an empty string.
    // c_str() gives both arms of the conditional the same pointer type.
    json.Key("identifier").String(t.has_identifier ? t.identifier.c_str() : nullptr);
    json.Key("displayName").String(t.has_display_name ? t.display_name.c_str() : nullptr);
    json.Key("aboutText").String(t.has_about_text ? t.about_text.c_str() : nullptr);
    json.Key("propertyBits").Uint(d.propertyBits);
    json.Key("frameworkVersion").Int(d.frameworkVersion);
    json.EndObject();
    const SEModuleRecord* dsp = session.dsp().record();
    const SEGUIRecord* gui = session.gui().record();
    json.Key("dspRecord").BeginObject(true).Key("magic").Uint(dsp->magic).Key("version").Int(dsp->version).EndObject();
    json.Key("guiRecord").BeginObject(true).Key("magic").Uint(gui->magic).Key("version").Int(gui->version).EndObject();
    const PinTable& table = session.pins();
    json.Key("pinsTruncated").Bool(table.truncated);
    json.Key("pins").BeginArray();
    for (const PinInfo& pin : table.pins) {
        json.BeginObject();
        json.Key("index").Int(pin.index);
        json.Key("name").String(pin.raw.name ? pin.name.c_str() : nullptr);
        json.Key("direction").String(PinDirectionName(pin.raw.direction));
        json.Key("directionCode").Int(pin.raw.direction);
        json.Key("datatype").String(DataTypeName(pin.raw.datatype));
        json.Key("datatypeCode").Int(pin.raw.datatype);
        json.Key("flags").Uint(pin.raw.flags);
        json.Key("flagNames").BeginArray(true);
        for (const std::string& name : FlagNames(pin.raw.flags)) json.String(name);
        json.EndArray();
        json.Key("valueText").String(pin.raw.valueText ? pin.value_text.c_str() : nullptr);
        json.Key("choices");
        // The key is already written, so each branch must write exactly one value. A choice pin
        // with a value text gets an array, even an empty one; other pins get null.
        if (pin.IsChoice() && pin.has_value_text) {
            json.BeginArray();
            for (const Choice& c : pin.list.choices)
                json.BeginObject(true).Key("index").Int(c.index).Key("value").Int(c.value).Key("label").String(c.label)
                    .EndObject();
            json.EndArray();
        } else {
            json.Null();
        }
        json.Key("listProblem");
        // Written for each pin, whatever its type, whereas the text form shows a problem only
        // under a choice pin with a value text.
        if (pin.list.problem.empty()) json.Null();
        else json.String(pin.list.problem);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    return out;
}

}  // namespace

// The pointers are where Parse leaves its results, so what they point to must outlive the parsing
// of the returned line.
CommandLine DeclareInfoCommand(std::vector<std::string>* files, bool* json, ModuleOptions* module,
                               sandbox::Options* sandboxing) {
    CommandLine line("info", {kInfoSynopsis},
                     "Loads FILE and shows what a host learns of the module, without running it: the descriptor "
                     "of module 0 (identifier, display name, about text, property bits, framework version), the two "
                     "records (magic, version) and the pin table read through DSPOP_DESCRIBE_PIN: index, name, "
                     "direction, data type and flags by name, and for a DT_CHOICE pin its choices (index, value, "
                     "label).\n",
                     "What the module prints goes to stderr.\n" + toolkit::ExitCodesHelp(toolkit::ExitCodesOf::InfoRun));
    // Takes a list, so the number of files is checked by RunInfoCommand after parsing.
    line.Positionals("FILE", files);
    line.Flag("json", json, "the same as one JSON object (layout in tools/README.md, section 'sem-host info')");
    DeclareModuleOptions(line, module);
    sandbox::DeclareOptions(line, sandboxing);
    return line;
}

int RunInfoCommand(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    bool json = false;
    ModuleOptions module;
    sandbox::Options sandboxing;
    CommandLine line = DeclareInfoCommand(&files, &json, &module, &sandboxing);
    // False means that help was asked for, which counts as success; no file is needed then.
    if (!line.Parse(args)) {
        WriteStdout(line.Help());
        return kExitOk;
    }
    // With no file the message says that it is missing; with two or more it names the second, the
    // first one too many.
    if (files.size() != 1)
        throw UsageError(files.empty() ? "info: FILE is missing (try 'sem-host info --help')"
                                       : "info: one FILE only, not also " + Quoted(files[1]) + TraceFileHint(args, files[1]));
    const double timeout = module.TimeoutSeconds();
    const TraceAddressForm addresses = module.AddressForm();
    std::unique_ptr<TraceSink> trace;
    // A code answered here is the result of the whole command, and this process then makes no
    // session. Otherwise the command goes on, with `trace` possibly still null, which is why its
    // later uses test it.
    if (const auto code = StartModuleCommand("info", args, sandboxing, ModuleCommandPaths(files[0], module),
                                             module.trace, addresses, timeout, &trace))
        return *code;
    // The callback takes a plain pointer because a unique_ptr cannot be copied into it. `trace` is
    // declared before `session` and so destroyed after it: the sink outlives the session that
    // calls it, also when an exception unwinds.
    TraceSink* sink = trace.get();
    ModuleSession session(files[0], [sink](const standin::Call& call) {
        if (sink) sink->Write(call);
    });
    session.Create();
    // Built before Close, since both functions read through references and record pointers that
    // belong to the session.
    const std::string out = json ? InfoJson(session) : InfoText(session);
    // Closing comes before the trace check, so that calls reported during the close are covered by
    // it too.
    session.Close();
    if (trace) trace->CheckWritten();
    WriteStdout(out);
    return kExitOk;
}

}  // namespace toolkit
