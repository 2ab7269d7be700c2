// A child that crashes in module code says where first: its handler (a
// fatal signal's on Linux, the unhandled-exception filter on Windows)
// writes the crash's module frames into the child's report file as a
// `frames` line (tools/validate/run/child_protocol.h), and the child then
// ends as the crash would have ended it (by the signal; with the exception
// code as its exit code). The parent names the frames from the file
// (toolkit::ModuleFramesText) in the crash's verdict.
#ifndef TOOLS_VALIDATE_RUN_CHILD_CRASH_H
#define TOOLS_VALIDATE_RUN_CHILD_CRASH_H

#include <cstdio>
#include <string>

namespace validator {

// Installs the handlers; once, as the child starts, before any other
// handler is installed (one installed later, the lent memory's, passes a
// fault it does not serve on to these). `report` stays open until the
// child ends.
void WriteFramesOnCrash(std::FILE* report, const std::string& token);

}  // namespace validator

#endif  // TOOLS_VALIDATE_RUN_CHILD_CRASH_H
