// Running one group of rules in a child and reading how it ended: the tool
// runs itself again, the child's standard output and error go to a file (a
// module's prints never reach the report), and it is ended when its report
// file has not grown for the time one rule may take. (The child itself is
// started and waited for by support/process/child_process.h; the files
// behind this header are listed in group_child_internal.h.)
#ifndef TOOLS_VALIDATE_RUN_GROUP_CHILD_H
#define TOOLS_VALIDATE_RUN_GROUP_CHILD_H

#include <string>
#include <vector>

#include "tools/toolkit/crash_frames.h"

namespace validator {

struct ChildEnd {
    bool timed_out = false;
    bool signalled = false;
    int signal = 0;
    unsigned long exit_code = 0;
    // The module frames of the crash, as the child wrote them (none: count 0).
    toolkit::CrashFrames frames;
};

// Runs args[0] with `args`; its stdout and stderr go to `output_path`. The
// child is killed once `report_path` has not changed size for
// `rule_timeout_s` seconds.
ChildEnd RunGroupChild(const std::vector<std::string>& args, const std::string& report_path,
                         const std::string& output_path, int rule_timeout_s);

// How the child ended, for a verdict: "SIGSEGV (signal 11)", "exception
// 0xC0000005 (access violation)", "exit code 3 before its report was complete".
std::string EndText(const ChildEnd& end);

// The running program's own path.
std::string SelfPath();

// A new empty file in the temporary folder (a UTF-8 path); a Failure with
// kExitOutput when none can be made. Until RemoveTempFile, a SIGTERM, SIGINT
// or SIGHUP that ends the tool removes it, and kills the child that runs.
std::string TempFilePath();
void RemoveTempFile(const std::string& path);

// Removes its files when it goes, however the scope is left.
struct TempFiles {
    std::vector<std::string> paths;
    ~TempFiles();
};

}  // namespace validator

#endif  // TOOLS_VALIDATE_RUN_GROUP_CHILD_H
