// The state the whole host process shares, which module code must leave as
// it found it: the working directory, the file mode mask, the locale (the
// process's, and the calling thread's own), the calling thread's signal
// mask and the environment. A snapshot reads them (with system calls: never
// on a real-time path); the changes between two are named with the old and
// the new value; Restore puts a snapshot back, so that what a module changed
// does not follow the rules that run after it.
//
// On win32 (and under Wine) the working directory and the environment are
// the process's own (GetCurrentDirectory, GetEnvironmentStrings), the file
// mode mask and the locale those of the C runtime sem-host shares with a
// module built on msvcrt.dll; there is no signal mask, and a thread's own
// locale (_configthreadlocale) is not read.
#ifndef TOOLS_VALIDATE_CHECK_PROCESS_STATE_H
#define TOOLS_VALIDATE_CHECK_PROCESS_STATE_H

#include <map>
#include <string>
#include <vector>

namespace validator {

struct ProcessState {
    std::string directory;
    std::string umask;          // octal, "0022"
    std::string locale;         // setlocale(LC_ALL, nullptr)
    std::string thread_locale;  // "the process's" or "one of its own" (uselocale); empty where not read
    std::string signal_mask;    // the blocked signals by name, "none"; empty where there is none
    std::vector<int> blocked;   // ... and by number
    std::map<std::string, std::string> environment;
};

ProcessState ReadProcessState();

// One line per change, "the working directory \"/a\" -> \"/b\"", in the
// order of the fields; the environment's changes by variable.
std::vector<std::string> ProcessStateChanges(const ProcessState& before, const ProcessState& after);

// Puts `state` back as far as it can.
void RestoreProcessState(const ProcessState& state);

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_PROCESS_STATE_H
