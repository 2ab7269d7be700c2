// Running rules in this process, one after another, each after its setup,
// and writing the protocol lines as they go: the work of a group's child
// process, and of --in-process.
#ifndef TOOLS_VALIDATE_RUN_RULE_RUNNER_H
#define TOOLS_VALIDATE_RUN_RULE_RUNNER_H

#include <string>
#include <vector>

#include "tools/validate/check/options.h"
#include "tools/validate/run/child_protocol.h"

namespace validator {

// The setup most rules stand on, as their blocked verdict names it.
inline constexpr char kPinTableSetup[] =
    "its setup reads the pin table through a new DSP half (makeModule, DSPOP_DESCRIBE_PIN)";

// Runs `ids` against the file of `o` (its seed, its rounds): a rule blocked
// by another of these gets that verdict without running.
void RunRules(const Options& o, const std::vector<std::string>& ids, LineWriter& lines);

// The child's side of `sem-host validate --child GROUP --report FILE --rules
// IDS`: runs the rules into the report file and ends the process without
// exit handlers. A Failure when the report file cannot be written.
[[noreturn]] void RunChild(const Options& o);

}  // namespace validator

#endif  // TOOLS_VALIDATE_RUN_RULE_RUNNER_H
