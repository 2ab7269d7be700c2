// sem-host info FILE [--json]: everything a host learns of a module.
#ifndef TOOLS_SEM_HOST_INFO_COMMAND_H
#define TOOLS_SEM_HOST_INFO_COMMAND_H

#include <string>
#include <vector>

#include "tools/sandbox/sandbox_options.h"
#include "tools/toolkit/command_line.h"

namespace toolkit {

// `args` are the arguments after "info". Answers the exit code; failures
// are thrown as Failure.
int RunInfoCommand(const std::vector<std::string>& args);

// The command's declaration, which also gives its help.
CommandLine DeclareInfoCommand(std::vector<std::string>* files, bool* json, ModuleOptions* module,
                               sandbox::Options* sandboxing);
inline constexpr char kInfoSynopsis[] = "sem-host info FILE [--json] [--trace[=FILE]] [--timeout SECONDS]";

}  // namespace toolkit

#endif  // TOOLS_SEM_HOST_INFO_COMMAND_H
