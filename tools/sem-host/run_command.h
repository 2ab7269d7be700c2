// sem-host run FILE [--set PIN=VALUE]... [--json], and run FILE --csv.
#ifndef TOOLS_SEM_HOST_RUN_COMMAND_H
#define TOOLS_SEM_HOST_RUN_COMMAND_H

#include <string>
#include <vector>

#include "tools/sandbox/sandbox_options.h"
#include "tools/toolkit/command_line.h"

namespace toolkit {

// `args` are the arguments after "run". Answers the exit code; failures are
// thrown as Failure.
int RunModuleCommand(const std::vector<std::string>& args);

// What the command line of run gives.
struct RunArguments {
    std::vector<std::string> files;
    std::vector<std::string> sets;  // each PIN=VALUE as given
    bool json = false;
    bool csv = false;
    ModuleOptions module;
    sandbox::Options sandboxing;
};
// The command's declaration, which also gives its help.
CommandLine DeclareRunCommand(RunArguments* run);
inline constexpr char kRunSynopsis[] =
    "sem-host run FILE [--set PIN=VALUE]... [--json] [--trace[=FILE]] [--timeout SECONDS]";
inline constexpr char kRunCsvSynopsis[] =
    "sem-host run FILE --csv [--trace[=FILE]] [--timeout SECONDS] < INPUT.csv";

}  // namespace toolkit

#endif  // TOOLS_SEM_HOST_RUN_COMMAND_H
