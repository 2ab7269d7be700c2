// The process command's parse step: its command line read and checked, and
// its input opened, before the module is loaded.
#ifndef TOOLS_SEM_HOST_PROCESS_PROCESS_REQUEST_H
#define TOOLS_SEM_HOST_PROCESS_PROCESS_REQUEST_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/sem-host/process/automation.h"
#include "tools/sem-host/process/signal_generator.h"
#include "tools/sandbox/sandbox.h"
#include "tools/toolkit/audio_file.h"
#include "tools/toolkit/pin_values.h"
#include "tools/toolkit/trace_addresses.h"

namespace toolkit {

// "process: ", before each of the process command's messages.
inline constexpr char kProcessCommandPrefix[] = "process: ";

// What the process command is asked to do.
struct ProcessCommandRequest {
    std::string file;
    std::vector<PinAssignment> sets;  // at sample 0, before the open
    // The values at a time: the automation file's rows, then the timed --set
    // values, each in the order given.
    std::vector<TimedAssignment> timed;
    std::optional<std::string> in, out;
    bool json = false;
    int rate = 0;
    int block = 0;
    // The input: the file of --in, or else the generated signal.
    std::unique_ptr<AudioReader> reader;
    std::unique_ptr<SignalGenerator> generator;
    // The output's reference (--reference), its tolerance; --check.
    std::optional<std::string> reference_path;
    std::unique_ptr<AudioReader> reference;
    double tolerance = 0;
    bool check = false;
    // The input's length in samples: the generated signal's, or as the file's
    // header says.
    uint64_t total_samples = 0;
    std::optional<std::string> trace;
    TraceAddressForm addresses = TraceAddressForm::Names;
    double timeout_seconds = 0;
    sandbox::Options sandboxing;
    sandbox::Paths paths;  // what --sandbox shows
};

// `args` are the arguments after "process". False when help was asked for
// (and written); a usage error for an option that is wrong, an input file
// that cannot be read.
bool ReadProcessCommandRequest(const std::vector<std::string>& args, ProcessCommandRequest* request);

}  // namespace toolkit

#endif  // TOOLS_SEM_HOST_PROCESS_PROCESS_REQUEST_H
