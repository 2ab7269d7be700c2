// The one way sem-host's code reports a failure: a Failure carries the
// exit code (tools/toolkit/exit_codes.h) and a message that names the problem and the
// value; the dispatcher prints it to stderr as "sem-host: <message>".
#ifndef TOOLS_TOOLKIT_FAILURE_H
#define TOOLS_TOOLKIT_FAILURE_H

#include <cstddef>
#include <string>
#include <utility>

#include "tools/toolkit/exit_codes.h"

namespace toolkit {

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
inline constexpr size_t kQuoteLimit = 60;
std::string QuotedCut(const std::string& text, size_t limit = kQuoteLimit);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_FAILURE_H
