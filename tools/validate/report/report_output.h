// Where the report goes: standard output (in-process, the descriptor that was
// standard output before a module could print on it) and the JUnit file.
#ifndef TOOLS_VALIDATE_REPORT_REPORT_OUTPUT_H
#define TOOLS_VALIDATE_REPORT_REPORT_OUTPUT_H

#include <string>

namespace validator {

// In-process: keeps standard output for the report and points descriptor 1
// at standard error, where what a module prints goes.
void KeepReportDescriptor();

// The report on standard output (or the descriptor kept); a Failure with
// kExitOutput when it cannot be written.
void WriteReport(const std::string& text);

// Whether the report goes to a terminal that shows colours (on Windows, a
// console that takes the escape sequences once asked to).
bool ReportIsTerminal();

// The JUnit report into `path`; a Failure with kExitOutput when it cannot be written.
void WriteJunit(const std::string& path, const std::string& xml);

}  // namespace validator

#endif  // TOOLS_VALIDATE_REPORT_REPORT_OUTPUT_H
