// What a child that ended early printed about it, read for the verdict: the
// C++ runtime's words for an exception nobody caught, and a sanitizer's
// summary line.
#ifndef TOOLS_VALIDATE_RUN_CRASH_TEXT_H
#define TOOLS_VALIDATE_RUN_CRASH_TEXT_H

#include <string>

namespace validator {

// A C++ runtime that ends the process for an exception nobody caught says
// so on stderr: "terminate called after throwing an instance of 'T'" and
// "  what():  M". Answers "a C++ exception of type T (what(): M)" for the
// last one reported (the message where the runtime printed one), or "".
std::string TerminateText(const std::string& output);

// A sanitizer that ended the process sums its report up in one line:
// "SUMMARY: AddressSanitizer: use-after-poison FILE:LINE in FUNCTION".
// UndefinedBehaviorSanitizer says "FILE:LINE:COLUMN: runtime error: WHAT".
// Answers the summary (without "SUMMARY: "), or
// "UndefinedBehaviorSanitizer: " and the line of the first runtime error,
// or "".
std::string SanitizerText(const std::string& output);

}  // namespace validator

#endif  // TOOLS_VALIDATE_RUN_CRASH_TEXT_H
