#include "tools/sem-host/sandboxed.h"

namespace toolkit {

sandbox::Paths ModuleCommandPaths(const std::string& file, const ModuleOptions& module) {
    sandbox::Paths paths;
    paths.inputs.push_back(file);
    if (module.trace && !module.trace->empty()) paths.outputs.push_back(*module.trace);
    return paths;
}

}  // namespace toolkit
