// sem-host info FILE [--json]: everything a host learns of a module.
#ifndef TOOLS_COMMANDS_INFO_H
#define TOOLS_COMMANDS_INFO_H

#include <string>
#include <vector>

namespace semhost {

// `args` are the arguments after "info". Answers the exit code; failures
// are thrown as Failure.
int RunInfo(const std::vector<std::string>& args);

extern const char kInfoHelp[];

}  // namespace semhost

#endif  // TOOLS_COMMANDS_INFO_H
