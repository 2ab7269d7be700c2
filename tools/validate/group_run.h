// The parent's side of a group: runs its rules in child processes (or, with
// --in-process, here) until each has its verdict. When a child crashes or
// hangs, the rule that was running takes the verdict (a crash, a timeout, a
// C++ exception the module's runtime reported, a failed setup) and the group
// goes on in a new child with the rules after it.
#ifndef TOOLS_VALIDATE_GROUP_RUN_H
#define TOOLS_VALIDATE_GROUP_RUN_H

#include <map>
#include <string>
#include <vector>

#include "tools/validate/options.h"
#include "tools/validate/report.h"

namespace semtool::validate {

// What a whole run (or a repeat of part of it) has found.
struct Findings {
    std::map<std::string, Verdict> verdicts;
    std::map<std::string, std::string> notes;        // by group
    std::string failed_setup;                        // the pin table could not be read: why
    std::map<std::string, std::string> watch_crash;  // by group: how a watching rule's session crashed or hung
    bool setup_crashed = false;                      // ... because the module crashed or hung there
};

// Runs `pending` (rule IDs of `group`, in order) until every one has its
// verdict in `f`.
void RunGroup(const Options& o, const std::string& group, std::vector<std::string> pending, Findings& f);

}  // namespace semtool::validate

#endif  // TOOLS_VALIDATE_GROUP_RUN_H
