// sem-host process FILE: a signal through the module's audio pins, as a host
// plays it: from a WAV file (--in) or a generator (--signal), block by block
// through the DSP session (host/dsp_session.h), out to a WAV file (--out),
// with a summary of every audio output. This is the command's entry; its
// steps are in process/: process_request (the parse step) with automation
// (the values at a time), signal_generator, block_loop (the run step),
// output_checks (--reference and --check) and process_summary (the report
// step).
#ifndef TOOLS_SEM_HOST_PROCESS_COMMAND_H
#define TOOLS_SEM_HOST_PROCESS_COMMAND_H

#include <optional>
#include <string>
#include <vector>

#include "tools/sandbox/sandbox_options.h"
#include "tools/toolkit/command_line.h"

namespace toolkit {

// `args` are the arguments after "process". Answers the exit code; failures
// are thrown as Failure.
int RunProcessCommand(const std::vector<std::string>& args);

// The ranges of the options, each stated once (help, messages, README).
inline constexpr int kMinRate = 1;
inline constexpr int kMaxRate = 768000;
inline constexpr int kMinBlock = 1;
inline constexpr int kMaxBlock = 65536;
inline constexpr int kDefaultRate = 44100;
inline constexpr int kDefaultBlock = 512;
inline constexpr double kMaxSeconds = 86400.0;
inline constexpr double kMaxTolerance = 1000.0;

// What the command line of the process command gives, as text.
struct ProcessCommandArguments {
    std::vector<std::string> files;
    std::optional<std::string> in, out, signal, seconds, rate, block;
    std::vector<std::string> sets;  // each PIN=VALUE or PIN@TIME=VALUE as given
    std::optional<std::string> automation;
    std::optional<std::string> reference, tolerance;
    bool check = false;
    bool json = false;
    ModuleOptions module;
    sandbox::Options sandboxing;
};
// The command's declaration, which also gives its help.
CommandLine DeclareProcessCommand(ProcessCommandArguments* arguments);
inline constexpr char kProcessSynopsis[] =
    "sem-host process FILE [--in IN.wav | --signal SIGNAL [--seconds S]] [--out OUT.wav] [--rate HZ] "
    "[--block N] [--set PIN[@TIME]=VALUE]... [--automation FILE] [--reference REF.wav [--tolerance X]] [--check] [--json] [--trace[=FILE]] [--timeout SECONDS]";

}  // namespace toolkit

#endif  // TOOLS_SEM_HOST_PROCESS_COMMAND_H
