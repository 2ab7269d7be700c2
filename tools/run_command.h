// sem-host run FILE [--set PIN=VALUE]... [--json], and run FILE --csv.
#ifndef TOOLS_RUN_COMMAND_H
#define TOOLS_RUN_COMMAND_H

#include <string>
#include <vector>

namespace semhost {

// `args` are the arguments after "run". Answers the exit code; failures are
// thrown as Failure.
int RunModuleCommand(const std::vector<std::string>& args);

extern const char kRunHelp[];

}  // namespace semhost

#endif  // TOOLS_RUN_COMMAND_H
