#include "tools/sem-host/info_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "tools/semtool/command_line.h"
#include "tools/semtool/failure.h"
#include "tools/semtool/json_writer.h"
#include "tools/semtool/module_guard.h"
#include "tools/semtool/module_session.h"
#include "tools/semtool/output.h"
#include "tools/semtool/trace.h"

namespace semtool {

namespace {

std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

std::string Padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string InfoText(ModuleSession& session) {
    const SEModuleDescriptor& d = session.descriptor();
    const DescriptorTexts& t = session.texts();
    std::string out;
    auto field = [&out](const char* name, const std::string& value) {
        out += Padded(name, 19) + value + "\n";
    };
    field("file", session.path());
    field("identifier", t.has_identifier ? t.identifier : "(null)");
    field("display name", t.has_display_name ? t.display_name : "(null)");
    field("property bits", Hex32(d.propertyBits));
    field("framework version", std::to_string(d.frameworkVersion));
    out += "about text\n";
    if (!t.has_about_text) {
        out += "  (null)\n";
    } else {
        std::string line;
        for (const char* p = t.about_text.c_str();; ++p) {
            if (*p == '\n' || *p == '\0') {
                out += line.empty() ? "  |\n" : "  | " + line + "\n";
                line.clear();
                if (*p == '\0') break;
            } else {
                line += *p;
            }
        }
    }
    const SEModuleRecord* dsp = session.dsp().record();
    const SEGUIRecord* gui = session.gui().record();
    field("DSP record", "magic " + Hex32(dsp->magic) + ", version " + std::to_string(dsp->version));
    field("GUI record", "magic " + Hex32(gui->magic) + ", version " + std::to_string(gui->version));

    const PinTable& table = session.pins();
    field("pins", std::to_string(table.pins.size()) +
                      (table.truncated ? " (reading stopped there; the module describes more)" : ""));
    size_t name_width = 4;
    size_t type_width = 8;
    size_t flags_width = 5;
    for (const PinInfo& pin : table.pins) {
        name_width = std::max(name_width, pin.DisplayName().size());
        type_width = std::max(type_width, DataTypeText(pin.raw.datatype).size());
        flags_width = std::max(flags_width, FlagText(pin.raw.flags).size());
    }
    out += "  " + Padded("index", 7) + Padded("dir", 5) + Padded("datatype", type_width + 2) +
           Padded("flags", flags_width + 2) + "name\n";
    for (const PinInfo& pin : table.pins) {
        out += "  " + Padded(std::to_string(pin.index), 7) + Padded(PinDirectionShort(pin.raw.direction), 5) +
               Padded(DataTypeText(pin.raw.datatype), type_width + 2) +
               Padded(FlagText(pin.raw.flags), flags_width + 2) + pin.DisplayName() + "\n";
        if (pin.has_value_text) out += "         value text \"" + pin.value_text + "\"\n";
        if (pin.IsChoice() && pin.has_value_text) {
            for (const Choice& c : pin.list.choices)
                out += "         choice " + std::to_string(c.index) + ": value " + std::to_string(c.value) +
                       ", label \"" + c.label + "\"\n";
            if (!pin.list.problem.empty()) out += "         problem: " + pin.list.problem + "\n";
        }
    }
    return out;
}

std::string InfoJson(ModuleSession& session) {
    const SEModuleDescriptor& d = session.descriptor();
    const DescriptorTexts& t = session.texts();
    std::string out;
    JsonWriter json(out);
    json.BeginObject();
    json.Key("file").String(session.path());
    json.Key("descriptor").BeginObject();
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
        if (pin.list.problem.empty()) json.Null();
        else json.String(pin.list.problem);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    return out;
}

}  // namespace

CommandLine DeclareInfoCommand(std::vector<std::string>* files, bool* json, ModuleOptions* module) {
    CommandLine line("info", {kInfoSynopsis},
                     "Loads FILE and shows what a host learns of the module, without running it: the descriptor "
                     "of module 0 (identifier, display name, about text, property bits, framework version), the two "
                     "records (magic, version) and the pin table read through DSPOP_DESCRIBE_PIN: index, name, "
                     "direction, data type and flags by name, and for a DT_CHOICE pin its choices (index, value, "
                     "label).\n",
                     "What the module prints goes to stderr.\n" + semtool::ExitCodesHelp(semtool::ExitCodesOf::InfoRun));
    line.Positionals("FILE", files);
    line.Flag("json", json, "the same as one JSON object (layout in README.md)");
    DeclareModuleOptions(line, module);
    return line;
}

int RunInfoCommand(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    bool json = false;
    ModuleOptions module;
    CommandLine line = DeclareInfoCommand(&files, &json, &module);
    if (!line.Parse(args)) {
        WriteStdout(line.Help());
        return kExitOk;
    }
    if (files.size() != 1)
        throw UsageError(files.empty() ? "info: FILE is missing (try 'sem-host info --help')"
                                       : "info: one FILE only, not also " + Quoted(files[1]));
    const double timeout = module.timeout ? ParseTimeout(*module.timeout) : kDefaultTimeoutSeconds;
    std::unique_ptr<TraceSink> trace;
    if (module.trace) trace = TraceSink::Open(*module.trace);
    TraceSink* sink = trace.get();
    ModuleSession::PrepareProcess(timeout);
    ModuleSession session(files[0], [sink](const sehost::Call& call) {
        if (sink) sink->Write(call);
    });
    session.Create();
    const std::string out = json ? InfoJson(session) : InfoText(session);
    session.Close();
    if (trace) trace->CheckWritten();
    WriteStdout(out);
    return kExitOk;
}

}  // namespace semtool
