// What the commands that run module code give --sandbox: the files they
// read and write (tools/sandbox/sandbox.h).
#ifndef TOOLS_SEM_HOST_SANDBOXED_H
#define TOOLS_SEM_HOST_SANDBOXED_H

#include <string>

#include "tools/sandbox/sandbox.h"
#include "tools/toolkit/command_line.h"

namespace toolkit {

// The module file, read; the trace file, written, when the trace goes to one.
sandbox::Paths ModuleCommandPaths(const std::string& file, const ModuleOptions& module);

}  // namespace toolkit

#endif  // TOOLS_SEM_HOST_SANDBOXED_H
