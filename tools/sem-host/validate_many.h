// `sem-host validate` with several modules (FILE|DIR..., or a shard of
// them): each module validated by a process of its own (the tool run again
// with --module-report, which runs the groups in their children as one
// validation does), -j at once, and the reports of all made from theirs.
//
// The text report has a line per module (its result and exit code), the
// full report of each module that did not pass every rule, and a summary;
// the JSON report is an array of the modules' reports; the JUnit report a
// test suite per module, a test case per rule. The exit code is the worst
// of the modules'.
#ifndef TOOLS_SEM_HOST_VALIDATE_MANY_H
#define TOOLS_SEM_HOST_VALIDATE_MANY_H

#include <string>
#include <vector>

#include "tools/sem-host/validate_options.h"
#include "tools/validate/report/report.h"

namespace validator {

// What one module's process writes on stdout with --module-report: its
// result line, counts, text, JSON and JUnit suite, each a part with a head.
std::string ModuleReport(const RunFacts& facts);

// Validates `files`, the share of c.shard of the `found` modules, c.jobs at
// once; writes the reports; the exit code. A shard that gets no module says
// so on stderr and ends with exit code 2 (kExitUsage) and no report: nothing
// was validated, and a success would tell a CI job that modules passed.
int RunMany(const Options& o, const Collection& c, const std::vector<std::string>& files, size_t found, bool colour);

// The worse of two exit codes of the table (tools/toolkit/exit_codes.h):
// its codes rise with how bad the end is.
int WorseExitCode(int a, int b);

}  // namespace validator

#endif  // TOOLS_SEM_HOST_VALIDATE_MANY_H
