// sem-host info FILE [--json]: everything a host learns of a module.
#ifndef TOOLS_INFO_COMMAND_H
#define TOOLS_INFO_COMMAND_H

#include <string>
#include <vector>

namespace semhost {

// `args` are the arguments after "info". Answers the exit code; failures
// are thrown as Failure.
int RunInfoCommand(const std::vector<std::string>& args);

extern const char kInfoHelp[];

}  // namespace semhost

#endif  // TOOLS_INFO_COMMAND_H
