// What the commands that run module code give --sandbox: the files they
// read and write (tools/sandbox/sandbox.h); and how info, run and process
// start, before they load the module.
#ifndef TOOLS_SEM_HOST_SANDBOXED_H
#define TOOLS_SEM_HOST_SANDBOXED_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/sandbox/sandbox.h"
#include "tools/toolkit/command_line.h"
#include "tools/toolkit/trace.h"

namespace toolkit {

// The module file, read; the trace file, written, when the trace goes to one.
sandbox::Paths ModuleCommandPaths(const std::string& file, const ModuleOptions& module);

// The start of info, run and process once their options are read, in this
// order: into the sandbox (sandbox::Enter: a code answered is the command's
// exit code, and the command ends), the trace opened into `trace` when
// `trace_file` asks for one, the program prepared for module code with the
// timeout (ModuleSession::PrepareProgram), module code confined
// (sandbox::ConfineModuleCode). Nullopt: the command goes on.
std::optional<int> StartModuleCommand(const std::string& command, const std::vector<std::string>& args,
                                      const sandbox::Options& sandboxing, const sandbox::Paths& paths,
                                      const std::optional<std::string>& trace_file, TraceAddressForm addresses,
                                      double timeout_seconds, std::unique_ptr<TraceSink>* trace);

}  // namespace toolkit

#endif  // TOOLS_SEM_HOST_SANDBOXED_H
