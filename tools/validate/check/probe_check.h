// Whether the probe that counts module code's allocations, releases and
// locks works in this process; a rule that counts fails when it does not.
#ifndef TOOLS_VALIDATE_CHECK_PROBE_CHECK_H
#define TOOLS_VALIDATE_CHECK_PROBE_CHECK_H

#include <string>

#include "support/probe/probe.h"
#include "tools/validate/check/outcome.h"

namespace validator {

// False (and `out` failed with the reason) when the probe cannot count.
inline bool ProbeWorks(Outcome& out) {
    const std::string why = seprobe::SelfTest();
    if (why.empty()) return true;
    out.Fail(why);
    return false;
}

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_PROBE_CHECK_H
