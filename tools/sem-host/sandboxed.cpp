/*
 * Lists the files a module command touches, then takes that list into the sandbox before tracing
 * and module preparation begin.
 */
#include "tools/sem-host/sandboxed.h"

#include "tools/toolkit/module_session.h"

namespace toolkit {

sandbox::Paths ModuleCommandPaths(const std::string& file, const ModuleOptions& module) {
    sandbox::Paths paths;
    paths.inputs.push_back(file);
    // A bare --trace holds an empty string and adds no output path; --trace=t.txt adds t.txt.
    if (module.trace && !module.trace->empty()) paths.outputs.push_back(*module.trace);
    return paths;
}

std::optional<int> StartModuleCommand(const std::string& command, const std::vector<std::string>& args,
                                      const sandbox::Options& sandboxing, const sandbox::Paths& paths,
                                      const std::optional<std::string>& trace_file, TraceAddressForm addresses,
                                      double timeout_seconds, std::unique_ptr<TraceSink>* trace) {
    // Tests whether a code is present, not its value: exit code 0 also ends the command here.
    if (const auto code = sandbox::Enter(sandboxing, command, args, paths)) return code;
    // An empty name still opens a sink; only nullopt leaves `*trace` untouched.
    if (trace_file) *trace = TraceSink::Open(*trace_file, addresses);
    ModuleSession::PrepareProgram(timeout_seconds);
    sandbox::ConfineModuleCode();
    return std::nullopt;
}

}  // namespace toolkit
