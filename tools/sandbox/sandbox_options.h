// The options of --sandbox, which info, run, process and validate take, and
// the limits they set.
#ifndef TOOLS_SANDBOX_SANDBOX_OPTIONS_H
#define TOOLS_SANDBOX_SANDBOX_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>

namespace toolkit {
class CommandLine;
}

namespace sandbox {

struct Options {
    bool on = false;
    std::optional<std::string> cpu, memory, file_size, processes;
};

// --sandbox, --sandbox-cpu SECONDS, --sandbox-memory MIB,
// --sandbox-file-size MIB, --sandbox-processes N.
void DeclareOptions(toolkit::CommandLine& line, Options* options);

// The limits, their defaults where not given; 0 is no limit. A limit given
// without --sandbox, or a text that is not a number in range, is a usage
// error naming the option.
struct Limits {
    uint64_t cpu_seconds = 0;
    uint64_t memory_bytes = 0;
    uint64_t file_bytes = 0;
    uint64_t processes = 0;
};
inline constexpr uint64_t kDefaultCpuSeconds = 600;
inline constexpr uint64_t kDefaultMemoryMiB = 4096;
inline constexpr uint64_t kDefaultFileSizeMiB = 8192;
inline constexpr uint64_t kDefaultProcesses = 512;
Limits ReadLimits(const Options& options);

}  // namespace sandbox

#endif  // TOOLS_SANDBOX_SANDBOX_OPTIONS_H
