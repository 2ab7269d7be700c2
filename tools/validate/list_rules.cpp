// sem-host list-rules: the rule catalogue as text or JSON.
#include <cstdio>

#include "tools/semtool/command_line.h"
#include "tools/semtool/exit_codes.h"
#include "tools/semtool/failure.h"
#include "tools/semtool/json_writer.h"
#include "tools/semtool/output.h"
#include "tools/validate/rules.h"
#include "tools/validate/validate.h"

namespace semtool::validate {

int RunListRules(const std::vector<std::string>& args) {
    // Positionals are collected only so that a stray file name can be refused below with a usage
    // error.
    std::vector<std::string> files;
    bool json = false;
    CommandLine line("list-rules", {"sem-host list-rules [--json]"},
                     "The rules that 'sem-host validate' checks: ID, severity, group and statement.\n", "");
    line.Positionals("FILE", &files);
    line.Flag("json", &json, "the rules as JSON");
    if (!line.Parse(args)) {
        WriteStdout(line.Help());
        return kExitOk;
    }
    if (!files.empty()) throw UsageError("list-rules: takes no file");
    // Both formats are built in memory and written with one call at the end.
    std::string out;
    if (json) {
        JsonWriter w(out);
        w.BeginArray();
        for (const Rule& r : Catalogue()) {
            w.BeginObject(true).Key("id").String(r.id).Key("severity").String(SeverityName(r.severity));
            w.Key("group").String(r.group()).Key("statement").String(r.statement);
            // The key is written for each rule, with an empty array when it needs nothing, so a
            // reader need not test for its presence.
            w.Key("needs").BeginArray(true);
            for (const char* n : r.needs) w.String(n);
            w.EndArray().EndObject();
        }
        w.EndArray();
    } else {
        for (const Rule& r : Catalogue()) {
            char head[160];
            // The padded columns take 34 + 8 + 11 characters and three spaces, so statements line
            // up after 56 as long as the fields fit. snprintf cuts anything beyond the buffer; the
            // statement is appended separately and may have any length.
            std::snprintf(head, sizeof head, "%-34s %-8s %-11s ", r.id, SeverityName(r.severity), r.group().c_str());
            out += head;
            out += r.statement;
            out += "\n";
        }
    }
    WriteStdout(out);
    return kExitOk;
}

}  // namespace semtool::validate
