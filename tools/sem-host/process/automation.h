// The process command's values at a time: --set PIN@TIME=VALUE and the rows
// of an automation file (--automation FILE), read with the request, before
// the module is loaded; the block loop delivers each at its sample.
//
// TIME is read as number_text.h says (samples, or seconds with "s"). An
// automation file is CSV (as run --csv reads it: commas, optional double
// quotes, blank lines skipped, CRLF and a UTF-8 byte order mark taken): the
// header line "time,pin,value", then one row per value. Every value must lie
// before the input's end (its last sample at the latest): one at or after it
// is never heard, and is an error naming it.
#ifndef TOOLS_SEM_HOST_PROCESS_AUTOMATION_H
#define TOOLS_SEM_HOST_PROCESS_AUTOMATION_H

#include <cstdint>
#include <string>
#include <vector>

namespace toolkit {

// One value for a pin at a sample; `origin` names where it was given, for
// messages: "--set 'Gain@0.5s=1'", "--automation 'a.csv' line 3".
struct TimedAssignment {
    std::string pin;
    std::string value;
    uint64_t sample;
    std::string origin;
};

// Whether a --set text gives a time: '@' in its PIN part (before the first
// '='). A pin whose name holds '@' is then given by its index.
bool IsTimedSet(const std::string& text);

// A timed --set read at the sample rate `rate` for an input of `total`
// samples; a usage error naming the text for a wrong form, a time that does
// not read, or one at or after the end.
TimedAssignment ReadTimedSet(const std::string& text, int rate, uint64_t total);

// The rows of the automation file `path`, in the file's order; a usage error
// naming the file, the line and the value for a file that cannot be read, a
// wrong header, a row without three fields, a time that does not read or
// lies at or after the end.
std::vector<TimedAssignment> ReadAutomationFile(const std::string& path, int rate, uint64_t total);

}  // namespace toolkit

#endif  // TOOLS_SEM_HOST_PROCESS_AUTOMATION_H
