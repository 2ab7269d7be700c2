// The sem-host commands `validate` and `list-rules`, built in this folder.
//
// Contract with the dispatcher (tools/sem-host/sem_host_main.cpp): it calls these for
// `sem-host validate ...` and `sem-host list-rules ...`. argv[0] is the
// command name ("validate" or "list-rules"); argv[1..argc-1] are the
// command's own arguments exactly as given, --help and --trace[=FILE]
// included (a --trace given before the command name is passed on here too).
// The result is the process exit code (tools/semtool/exit_codes.h). An implementation may
// throw semtool::Failure (tools/semtool/failure.h); the dispatcher prints its
// message to stderr as "sem-host: <message>" and exits with its code.
//
// semtool (linked into sem-host) has what a command needs to read a
// module: tools/semtool/module_session.h, tools/semtool/pin_table.h, tools/semtool/trace.h,
// tools/semtool/command_line.h, tools/semtool/json_writer.h, tools/semtool/output.h.
#ifndef TOOLS_VALIDATE_VALIDATE_H
#define TOOLS_VALIDATE_VALIDATE_H

#include <string>
#include <vector>

namespace semtool::validate {

int RunValidate(const std::vector<std::string>& args);
int RunListRules(const std::vector<std::string>& args);

}  // namespace semtool::validate

#endif  // TOOLS_VALIDATE_VALIDATE_H
