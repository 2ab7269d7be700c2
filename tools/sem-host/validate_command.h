// The sem-host commands `validate` and `list-rules`, built in this folder.
//
// Contract with the dispatcher (tools/sem-host/sem_host_main.cpp): it calls these for
// `sem-host validate ...` and `sem-host list-rules ...`. argv[0] is the
// command name ("validate" or "list-rules"); argv[1..argc-1] are the
// command's own arguments exactly as given, --help and --trace[=FILE]
// included (a --trace given before the command name is passed on here too).
// The result is the process exit code (tools/toolkit/exit_codes.h). An implementation may
// throw toolkit::Failure (tools/toolkit/failure.h); the dispatcher prints its
// message to stderr as "sem-host: <message>" and exits with its code.
//
// toolkit (linked into sem-host) has what a command needs to read a
// module: tools/toolkit/module_session.h, tools/toolkit/pin_table.h, tools/toolkit/trace.h,
// tools/toolkit/command_line.h, tools/toolkit/json_writer.h, tools/toolkit/output.h.
#ifndef TOOLS_SEM_HOST_VALIDATE_COMMAND_H
#define TOOLS_SEM_HOST_VALIDATE_COMMAND_H

#include <string>
#include <vector>

namespace validator {

int RunValidate(const std::vector<std::string>& args);
int RunListRules(const std::vector<std::string>& args);

}  // namespace validator

#endif  // TOOLS_SEM_HOST_VALIDATE_COMMAND_H
