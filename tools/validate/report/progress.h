// What sem-host validate shows on stderr while it runs: one line as each
// group ends, with the rules of the group done and the time since the run
// began. Shown when stderr is a terminal (and --json is not given) or with
// --progress; never part of a report, which goes to stdout.
#ifndef TOOLS_VALIDATE_REPORT_PROGRESS_H
#define TOOLS_VALIDATE_REPORT_PROGRESS_H

#include <chrono>
#include <string>

#include "tools/validate/check/options.h"

namespace validator {

class Progress {
public:
    explicit Progress(const Options& o);
    // "sem-host validate: [gui] 7 of 7 rules done, 2.4 s"; nothing for a
    // group without selected rules.
    void GroupDone(const std::string& group, int done, int total);
    bool on() const { return on_; }

private:
    bool on_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The line GroupDone writes, for `seconds` since the run began.
std::string ProgressLine(const std::string& group, int done, int total, double seconds);

}  // namespace validator

#endif  // TOOLS_VALIDATE_REPORT_PROGRESS_H
