// The sem-host commands `validate` and `list-rules`, built in this folder.
//
// Contract with the dispatcher (tools/sem_host_main.cpp): it calls these for
// `sem-host validate ...` and `sem-host list-rules ...`. argv[0] is the
// command name ("validate" or "list-rules"); argv[1..argc-1] are the
// command's own arguments exactly as given, --help and --trace[=FILE]
// included (a --trace given before the command name is passed on here too).
// The result is the process exit code: 0 success, 2 usage or input error,
// 3 the file cannot be loaded or is not a module. An implementation may
// throw semtool::Failure (tools/failure.h); the dispatcher prints its
// message to stderr as "sem-host: <message>" and exits with its code.
//
// semtool_core (linked into sem-host) has what a command needs to read a
// module: tools/module_session.h, tools/pin_table.h, tools/trace.h,
// tools/command_line.h, tools/json_writer.h, tools/output.h.
#ifndef TOOLS_VALIDATE_VALIDATE_H
#define TOOLS_VALIDATE_VALIDATE_H

namespace semtool {

// The exit codes of `sem-host validate` beyond 0 (clean) and 2 (usage).
enum ValidateExitCode : int {
    kExitRuleFailures = 1,   // a rule failed (a warning only with --strict)
    kExitNotLoadable = 3,    // the file cannot be loaded, lacks an export or has no module 0 with both halves
    kExitCrashOrTimeout = 4, // a rule (or a rule's setup) crashed or timed out
    kExitReportOutput = 5,   // a report, the standard output or a temporary file could not be written
};

int RunValidate(int argc, char** argv);
int RunListRules(int argc, char** argv);

}  // namespace semtool

#endif  // TOOLS_VALIDATE_VALIDATE_H
