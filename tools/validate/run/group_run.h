// The parent's side of a group: runs its rules in child processes (or, with
// --in-process, here) until each has its verdict. When a child crashes or
// hangs, the rule that was running takes the verdict (a crash, a timeout, a
// C++ exception the module's runtime reported, a failed setup; named with
// the call it died in) and the group goes on in a new child with the rules
// after it. A call that hung is not waited for again (KnownHang).
#ifndef TOOLS_VALIDATE_RUN_GROUP_RUN_H
#define TOOLS_VALIDATE_RUN_GROUP_RUN_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/validate/check/call_watch.h"
#include "tools/validate/check/options.h"
#include "tools/validate/report/report.h"
#include "tools/validate/run/group_child.h"

namespace validator {

// A call that hung: no child makes it again (tools/validate/check/call_watch.h).
// The first rule that needs it and does not only watch gets the timeout;
// every other one is blocked, naming it.
struct KnownHang {
    HungCall call;
    std::string rule;      // the rule that waited for it
    int seconds = 0;       // ... this long
    bool reported = false; // a rule has the timeout
    std::string reported_by;
};

// What a whole run (or a repeat of part of it) has found.
struct Findings {
    std::map<std::string, Verdict> verdicts;
    std::map<std::string, std::string> notes;        // by group
    std::string failed_setup;                        // the pin table could not be read: why
    std::map<std::string, std::string> watch_crash;  // by group: how a watching rule's session crashed or hung
    bool setup_crashed = false;                      // ... because the module crashed or hung there
    std::vector<KnownHang> hangs;                    // the calls that hung, in the order seen
    std::set<std::string> check_places;              // the framework checks already reported, by place
    std::string livelock_by;                         // the rule that has the livelock's timeout
};

// Runs `pending` (rule IDs of `group`, in order) until every one has its
// verdict in `f`.
void RunGroup(const Options& o, const std::string& group, std::vector<std::string> pending, Findings& f);

// The verdict of `culprit`, the rule of `group` a child ended early in
// (`end`; what it printed, `output`; the call it was in, `state`;
// `in_setup` when the rule was in its setup): a crash or a timeout named
// with the call ("the module crashed in ...", "the module hangs in ..."
// when that call took half the rule's time or more), a C++ exception its
// runtime reported, a use of lent memory a sanitizer reported, a failed
// setup, or, for a rule that only watches, blocked. Notes in `f` what it
// means for the rest: the call that hung, the setup that failed, the
// watching rules' crash.
Verdict CulpritVerdict(const Options& o, const std::string& group, const std::string& culprit, bool in_setup,
                       const ChildEnd& end, const std::string& output, const WatchedState& state, Findings& f);

}  // namespace validator

#endif  // TOOLS_VALIDATE_RUN_GROUP_RUN_H
