// The repeat hint of a failure: the failing rule runs again alone with the
// same seed; when alone it does not fail, the rules of its group up to it;
// the report gives the command that showed the failure again. A call that
// hung is not waited for again (a repeat that comes to it has shown the
// timeout), so a hang costs one timeout, its repeat included.
#ifndef TOOLS_VALIDATE_RUN_REPEAT_HINT_H
#define TOOLS_VALIDATE_RUN_REPEAT_HINT_H

#include <string>
#include <vector>

#include "tools/validate/check/options.h"
#include "tools/validate/rules/catalogue.h"
#include "tools/validate/run/group_run.h"

namespace validator {

// Failures whose repeat hint is checked by running them again; the later
// ones get none.
inline constexpr int kMaxRepeatChecks = 8;

// The command that selects `ids` with the run's seed and rounds.
std::string RepeatCommand(const Options& o, const std::vector<std::string>& ids, bool strict);

// For each failure among `selected` (the load rules aside): the smallest
// selection found that shows it again, in its verdict's `repeat`.
void FindRepeats(const Options& o, const std::vector<const Rule*>& selected, Findings& f);

}  // namespace validator

#endif  // TOOLS_VALIDATE_RUN_REPEAT_HINT_H
