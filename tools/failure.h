// Exit codes of sem-host and the one way its code reports a failure: a
// Failure carries the exit code and a message that names the problem and the
// value; the dispatcher prints it to stderr as "sem-host: <message>".
#ifndef TOOLS_FAILURE_H
#define TOOLS_FAILURE_H

#include <cstddef>
#include <string>
#include <utility>

namespace semtool {

enum ExitCode : int {
    kExitOk = 0,
    kExitOutput = 1,     // the output could not be written
    kExitUsage = 2,      // a usage or input error: bad option, unknown pin, bad value, bad row
    kExitNotModule = 3,  // the file cannot be loaded or is not a module
    kExitModuleFault = 4,  // module code crashed, threw or hung
};

// The exit codes of info and run, as their help texts list them.
#define SEM_HOST_EXIT_CODES_HELP                                                          \
    "exit codes:\n"                                                                      \
    "  0 success\n"                                                                      \
    "  1 stdout or the trace could not be written (or the tool ran out of memory)\n"     \
    "  2 usage or input error (an option, a pin, a value, a CSV row)\n"                  \
    "  3 the file cannot be loaded or is not a module: a bad file, a missing export,\n"  \
    "    a record that fails its checks, a text of the module that cannot be read\n"    \
    "  4 the module crashed, threw or hung (one line names the call)\n"

struct Failure {
    Failure(int code_, std::string message_) : code(code_), message(std::move(message_)) {}
    int code;
    std::string message;
};

// Usage and input errors, and files that are not modules.
inline Failure UsageError(std::string message) { return Failure(kExitUsage, std::move(message)); }
inline Failure NotModule(std::string message) { return Failure(kExitNotModule, std::move(message)); }

// 'text' in single quotes, for messages.
inline std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// 'text' in single quotes, cut to `limit` bytes with its full length stated
// ("'1111...' (10000000 bytes)"); control bytes as \xNN.
std::string QuotedCut(const std::string& text, size_t limit = 60);

}  // namespace semtool

#endif  // TOOLS_FAILURE_H
