// The command line of sem-host validate, read into its options
// (tools/validate/check/options.h): the user's options and those the tool
// passes to the child process of a group; and what it takes to validate
// several modules (tools/sem-host/validate_many.h).
#ifndef TOOLS_SEM_HOST_VALIDATE_OPTIONS_H
#define TOOLS_SEM_HOST_VALIDATE_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "tools/sem-host/validate_modules.h"
#include "tools/validate/check/options.h"

namespace validator {

// The most modules validated at once (-j), and the default: the CPUs.
inline constexpr int kMaxJobs = 1024;
int DefaultJobs();

// The modules of the command line and how they are run.
struct Collection {
    std::vector<std::string> paths;  // FILE|DIR... as given
    // A report per module (several paths, a folder, or a shard): false only
    // for one FILE without a shard, whose report stays the one-module report.
    bool many = false;
    int jobs = 0;                // -j: modules at once (0: the CPUs)
    std::optional<Shard> shard;  // --shard I/N (it wins over the environment)
    // The tool's own, for one module of many: its reports on stdout, in the
    // form tools/sem-host/validate_many.h reads back.
    bool module_report = false;
};

// False when help was asked for (and printed); a UsageError for a wrong
// option. Without `collection`, one module file only.
bool ParseOptions(const std::vector<std::string>& args, Options* out, Collection* collection = nullptr);

}  // namespace validator

#endif  // TOOLS_SEM_HOST_VALIDATE_OPTIONS_H
