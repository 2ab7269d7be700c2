// The command line of sem-host validate, read into its options
// (tools/validate/check/options.h): the user's options and those the tool
// passes to the child process of a group.
#ifndef TOOLS_SEM_HOST_VALIDATE_OPTIONS_H
#define TOOLS_SEM_HOST_VALIDATE_OPTIONS_H

#include <string>
#include <vector>

#include "tools/validate/check/options.h"

namespace validator {

// False when help was asked for (and printed); a UsageError for a wrong option.
bool ParseOptions(const std::vector<std::string>& args, Options* out);

}  // namespace validator

#endif  // TOOLS_SEM_HOST_VALIDATE_OPTIONS_H
