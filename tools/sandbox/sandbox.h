// --sandbox: module code confined by the system's own sandboxes, for a
// module file the user did not write (tools/README.md, "Running a module you
// do not trust", says what is confined, what is seen and what is not).
//
// On Linux a command given --sandbox runs itself again inside bubblewrap
// (Debian's bubblewrap: namespaces), which makes the file system read-only
// but for a private /tmp and the outputs the command writes, hides the
// user's home, takes away the network and gives the run its own PID
// namespace, without new privileges; the process limits (CPU time, file
// size) and, where a writable cgroup exists, the memory and process limits
// are set around it. Each process inside that runs module code then adds a
// system-call filter (libseccomp) that refuses to create sockets, start
// programs or fork, and names each refused attempt with the module call
// that made it; the module's posix_spawn, system and popen are refused, and
// its opens that the view of the files fails (a write, a read of the hidden
// home) named, at the function it calls (module_calls_linux.cpp). Under Wine the Wine runner makes the sandbox around the
// whole command (cmake/wine-run.sh --sandbox) and the tool checks that it
// runs inside it; each process inside that runs module code then points the
// loaded module's imports of sockets and program starts (refused) and of
// file opens (called through) at the sandbox's own, which name each attempt
// as on Linux.
//
// Without --sandbox a module runs with the rights of the user who runs the
// tool.
#ifndef TOOLS_SANDBOX_SANDBOX_H
#define TOOLS_SANDBOX_SANDBOX_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/sandbox/sandbox_options.h"
#include "tools/toolkit/call_text.h"

namespace sandbox {

// What a command reads and writes besides stdin, stdout and stderr: the
// files the sandbox shows it (read-only) and those it may write.
struct Paths {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

// Called by a command once its options are read and before any module code
// runs. Without --sandbox: nothing (nullopt). Outside the sandbox: runs the
// command (`command` and its `args` as given) again inside one and answers
// its exit code, which the command returns; a machine that cannot make the
// sandbox is a failure naming what is missing (kExitInternal), and the
// module never runs. Inside it (the command run again): nullopt.
std::optional<int> Enter(const Options& options, const std::string& command, const std::vector<std::string>& args,
                         const Paths& paths);

// This process runs inside a sandbox the tool made (or, under Wine, the
// runner made).
bool Inside();

// The system-call filter for a process inside that runs module code, just
// before the module is loaded and after the tool's own crash handlers are
// set (its SIGSYS handler goes on to theirs for a SIGSYS of another cause);
// nothing outside the sandbox. After it, the process cannot create sockets,
// start programs or fork. Under Windows: every module loaded after it has
// its imports redirected before its first entry runs.
void ConfineModuleCode();

// What names the module's activity in an attempt's line, from the SIGSYS
// handler (nothing allocated): by default the module guard's
// (toolkit::DescribeModuleActivity); validate's children name their call
// watch's.
using ActivityDescriber = void (*)(toolkit::TextLine& line);
void SetActivityDescriber(ActivityDescriber describe);

// What a refused attempt was: a socket, a new process or program, a file
// outside the view the sandbox gives (a write outside the scratch folder
// and the outputs, a read of the hidden home).
enum class Attempt { Network, Processes, Files };
inline constexpr int kAttemptKinds = 3;
const char* AttemptName(Attempt kind);  // "network", "processes", "files"

// The first refused attempt of each kind in this process and how many there
// were: "socket(AF_INET) in makeModule(0, MT_DSP)".
struct Refused {
    uint64_t count = 0;
    std::string first;
};
Refused RefusedAttempts(Attempt kind);

// Whether this process sees refused attempts: ConfineModuleCode put the
// filter (Linux) or the import redirects (Windows) in force.
bool SeesAttempts();

// Counts an attempt the sandbox refused, seen by whatever saw it (the
// filter's trap, a watched call of the module): for the first of its kind
// the activity describer's words are added to `what` (the call and its
// argument, "socket(AF_INET)"), the line is kept for RefusedAttempts and
// "sem-host: sandbox: refused: ..." is written to stderr. Safe in a signal
// handler: nothing allocated, no lock.
void NoteAttempt(Attempt kind, toolkit::TextLine& what);

// Inside: the limits the sandbox could not enforce on this machine, each
// "memory: no writable cgroup (...)", for a report to say so.
std::vector<std::string> UnenforcedLimits();

}  // namespace sandbox

#endif  // TOOLS_SANDBOX_SANDBOX_H
