/*
 * Declares the sandbox's command-line options and turns their texts into numeric limits.
 * DeclareOptions ties each option to a field of Options, and ReadLimits, called after parsing,
 * checks those texts and converts them. An option not given takes its default, and 0 means no
 * limit.
 */
#include "tools/sandbox/sandbox_options.h"

#include "tools/toolkit/command_line.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/number_text.h"

namespace sandbox {

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// The largest size times kMiB is 2^24 * 2^20 = 2^44 bytes, so the products in ReadLimits cannot
// overflow 64 bits.
constexpr uint64_t kMostMiB = uint64_t{1} << 24;  // 16 TiB
constexpr uint64_t kMostCpuSeconds = 86400 * 7;
constexpr uint64_t kMostProcesses = 1u << 22;

// An absent option returns the fallback without a range check, so the defaults must themselves lie
// within `most`.
uint64_t Limit(const std::optional<std::string>& text, const char* option, uint64_t fallback, uint64_t most,
               const char* unit) {
    if (!text) return fallback;
    return toolkit::WholeNumberOption(option, *text, 0, most,
                                      std::string("takes ") + unit + " from 0 (no limit) to " + std::to_string(most));
}

}  // namespace

void DeclareOptions(toolkit::CommandLine& line, Options* options) {
    line.Flag("sandbox", &options->on,
              "run module code confined: no network, the files read-only but for a private /tmp and the outputs "
              "asked for, the home hidden, no programs started, its own processes, limits (tools/README.md)");
    line.Value("sandbox-cpu", "SECONDS", &options->cpu,
               "with --sandbox: CPU time of each process (default " + std::to_string(kDefaultCpuSeconds) +
                   ", 0 for no limit)");
    line.Value("sandbox-memory", "MIB", &options->memory,
               "with --sandbox: memory of the whole run, through a cgroup (default " +
                   std::to_string(kDefaultMemoryMiB) + ", 0 for no limit)");
    line.Value("sandbox-file-size", "MIB", &options->file_size,
               "with --sandbox: size of a file written (default " + std::to_string(kDefaultFileSizeMiB) +
                   ", 0 for no limit)");
    line.Value("sandbox-processes", "N", &options->processes,
               "with --sandbox: processes and threads of the whole run, through a cgroup (default " +
                   std::to_string(kDefaultProcesses) + ", 0 for no limit)");
}

Limits ReadLimits(const Options& o) {
    if (!o.on) {
        // Tests whether an option was given, not its value, so even "0" counts. With several
        // given, the first in this order is named: memory and processes together report
        // --sandbox-memory.
        const char* given = o.cpu ? "--sandbox-cpu"
                            : o.memory ? "--sandbox-memory"
                            : o.file_size ? "--sandbox-file-size"
                            : o.processes ? "--sandbox-processes"
                                          : nullptr;
        if (given) throw toolkit::UsageError(std::string(given) + " goes with --sandbox");
        return {};
    }
    Limits l;
    l.cpu_seconds = Limit(o.cpu, "--sandbox-cpu", kDefaultCpuSeconds, kMostCpuSeconds, "seconds");
    // Sizes are given in MiB and kept in bytes: 512 becomes 536870912, and 0 stays 0, still no
    // limit.
    l.memory_bytes = Limit(o.memory, "--sandbox-memory", kDefaultMemoryMiB, kMostMiB, "MiB") * kMiB;
    l.file_bytes = Limit(o.file_size, "--sandbox-file-size", kDefaultFileSizeMiB, kMostMiB, "MiB") * kMiB;
    l.processes = Limit(o.processes, "--sandbox-processes", kDefaultProcesses, kMostProcesses, "processes");
    return l;
}

}  // namespace sandbox
