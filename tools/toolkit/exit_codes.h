// The exit codes of every sem-host command, in one table: info, run and
// validate take their codes and their help texts from here.
#ifndef TOOLS_TOOLKIT_EXIT_CODES_H
#define TOOLS_TOOLKIT_EXIT_CODES_H

#include <string>

namespace toolkit {

// X(name, code, applies to info/run, what it means)
#define SEM_HOST_EXIT_CODE_TABLE(X)                                                                        \
    X(kExitOk, 0, true, "success (validate: every rule that ran passed)")                                 \
    X(kExitRuleFailures, 1, false, "validate: a rule failed (a warning only with --strict)")                        \
    X(kExitUsage, 2, true, "usage or input error (an option, a pin, a value, a CSV row)")                 \
    X(kExitNotModule, 3, true,                                                                            \
      "the file cannot be loaded or is not a module: a bad file, a missing export,\n"                      \
      "    a record that fails its checks, a text of the module that cannot be read")                      \
    X(kExitModuleFault, 4, true, "the module crashed, threw or hung (one line names the call)")          \
    X(kExitOutput, 5, true, "stdout, the trace, a report or a temporary file could not be written")      \
    X(kExitInternal, 6, true,                                                                             \
      "the tool itself failed (out of memory, an internal error), or --sandbox\n"                          \
      "    cannot be made on this machine (the module is not run)")

enum ExitCode : int {
#define SEM_HOST_EXIT_CODE_ENUM(name, code, for_info_run, text) name = code,
    SEM_HOST_EXIT_CODE_TABLE(SEM_HOST_EXIT_CODE_ENUM)
#undef SEM_HOST_EXIT_CODE_ENUM
};

// The "exit codes:" block of a command's help: info and run list the codes
// that apply to them, validate all of them.
enum class ExitCodesOf { InfoRun, Validate };
inline std::string ExitCodesHelp(ExitCodesOf command) {
    std::string out = "exit codes:\n";
#define SEM_HOST_EXIT_CODE_HELP(name, code, for_info_run, text)                  \
    if (command == ExitCodesOf::Validate || (for_info_run))                       \
        out += std::string("  ") + std::to_string(code) + " " + (text) + "\n";
    SEM_HOST_EXIT_CODE_TABLE(SEM_HOST_EXIT_CODE_HELP)
#undef SEM_HOST_EXIT_CODE_HELP
    return out;
}

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_EXIT_CODES_H
