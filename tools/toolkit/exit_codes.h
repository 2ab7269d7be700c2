// The exit codes of every sem-host command, in one table: info, run, process
// and validate take their codes and their help texts from here.
#ifndef TOOLS_TOOLKIT_EXIT_CODES_H
#define TOOLS_TOOLKIT_EXIT_CODES_H

#include <string>

namespace toolkit {

// Which commands a code applies to (beside validate, to which all apply).
enum ExitCodeUse : int { kForValidate = 0, kForInfoRun = 1, kForProcess = 2, kForAll = kForInfoRun | kForProcess };

// X(name, code, the commands besides validate it applies to, what it means)
#define SEM_HOST_EXIT_CODE_TABLE(X)                                                                        \
    X(kExitOk, 0, kForAll, "success (validate: every rule that ran passed)")                              \
    X(kExitRuleFailures, 1, kForProcess,                                                                  \
      "validate: a rule failed (a warning only with --strict); process: the output\n"                      \
      "    differs from --reference, or --check counted a fault")                                         \
    X(kExitUsage, 2, kForAll, "usage or input error (an option, a pin, a value, a CSV row;\n"             \
      "    validate: a folder without modules, a shard that gets no module)")                              \
    X(kExitNotModule, 3, kForAll,                                                                         \
      "the file cannot be loaded or is not a module: a bad file, a missing export,\n"                      \
      "    a record that fails its checks, a text of the module that cannot be read")                      \
    X(kExitModuleFault, 4, kForAll,                                                                       \
      "the module crashed, threw or hung (one line names the call), or posted events\n"                      \
      "    for one sample clock without end (the line names the clock and the event)")                     \
    X(kExitOutput, 5, kForAll, "stdout, the trace, a report or a temporary file could not be written")   \
    X(kExitInternal, 6, kForAll,                                                                          \
      "the tool itself failed (out of memory, an internal error), or --sandbox\n"                          \
      "    cannot be made on this machine (the module is not run)")

enum ExitCode : int {
#define SEM_HOST_EXIT_CODE_ENUM(name, code, use, text) name = code,
    SEM_HOST_EXIT_CODE_TABLE(SEM_HOST_EXIT_CODE_ENUM)
#undef SEM_HOST_EXIT_CODE_ENUM
};

// The "exit codes:" block of a command's help: info, run and process list the
// codes that apply to them, validate (and the tool's help) all of them.
enum class ExitCodesOf { InfoRun, Process, Validate };
inline std::string ExitCodesHelp(ExitCodesOf command) {
    std::string out = "exit codes:\n";
#define SEM_HOST_EXIT_CODE_HELP(name, code, use, text)                                                 \
    if (command == ExitCodesOf::Validate || (command == ExitCodesOf::InfoRun && ((use) & kForInfoRun)) || \
        (command == ExitCodesOf::Process && ((use) & kForProcess)))                                     \
        out += std::string("  ") + std::to_string(code) + " " + (text) + "\n";
    SEM_HOST_EXIT_CODE_TABLE(SEM_HOST_EXIT_CODE_HELP)
#undef SEM_HOST_EXIT_CODE_HELP
    return out;
}

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_EXIT_CODES_H
