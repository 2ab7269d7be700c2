// sem-host list-rules: the rule catalogue as text or JSON.
#include <cstdio>

#include "tools/sem-host/validate_command.h"
#include "tools/toolkit/command_line.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/json_writer.h"
#include "tools/toolkit/output.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

// Loads no module: both forms walk Catalogue() in its own order into one string, which is written
// once at the end.
int RunListRules(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    bool json = false;
    toolkit::CommandLine line("list-rules", {"sem-host list-rules [--json]"},
                     "The rules that 'sem-host validate' checks: ID, severity, group and statement.\n", "");
    line.Positionals("FILE", &files);
    line.Flag("json", &json, "the rules as JSON");
    if (!line.Parse(args)) {
        toolkit::WriteStdout(line.Help());
        return toolkit::kExitOk;
    }
    // Positionals are declared only so that a stray file gets this message.
    if (!files.empty()) throw toolkit::UsageError("list-rules: takes no file");
    std::string out;
    if (json) {
        toolkit::JsonWriter w(out);
        w.BeginArray();
        for (const Rule& r : Catalogue()) {
            w.BeginObject(true).Key("id").String(r.id).Key("severity").String(SeverityName(r.severity));
            w.Key("group").String(r.group()).Key("statement").String(r.statement);
            w.Key("needs").BeginArray(true);
            // A rule without needs still gets the key, with an empty array.
            for (const char* n : r.needs) w.String(n);
            w.EndArray().EndObject();
        }
        w.EndArray();
    } else {
        for (const Rule& r : Catalogue()) {
            // The padded columns take 34 + 1 + 8 + 1 + 11 + 1 = 56 characters, and snprintf cuts a
            // longer head at 159. The statement is appended separately, so its length is not bound
            // by this buffer.
            char head[160];
            std::snprintf(head, sizeof head, "%-34s %-8s %-11s ", r.id, SeverityName(r.severity), r.group().c_str());
            out += head;
            out += r.statement;
            out += "\n";
        }
    }
    toolkit::WriteStdout(out);
    return toolkit::kExitOk;
}

}  // namespace validator
