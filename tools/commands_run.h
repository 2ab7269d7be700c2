// sem-host run FILE [--set PIN=VALUE]... [--json], and run FILE --csv.
#ifndef TOOLS_COMMANDS_RUN_H
#define TOOLS_COMMANDS_RUN_H

#include <string>
#include <vector>

namespace semhost {

// `args` are the arguments after "run". Answers the exit code; failures are
// thrown as Failure.
int RunRun(const std::vector<std::string>& args);

extern const char kRunHelp[];

}  // namespace semhost

#endif  // TOOLS_COMMANDS_RUN_H
