// The sandbox under Windows: the Wine runner makes it around the whole
// command (cmake/wine-run.sh --sandbox); the tool runs the module only
// inside it. There, in each process that runs module code, every module file
// loaded is told to the sandbox (toolkit::ObserveModuleLoads), which points
// its imports of sockets, program starts and file opens at its own
// (module_imports_win32.cpp): those calls are refused or seen and named as
// on Linux. What they do not see (a function looked up with GetProcAddress,
// DllMain's calls, a library's, raw NT calls) the runner's bubblewrap
// refuses or confines unseen.
#include <atomic>

#include "tools/sandbox/sandbox.h"
#include "tools/sandbox/sandbox_internal.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/module_loads.h"

namespace sandbox {

namespace {
std::atomic<bool> g_confined{false};
}  // namespace

bool InsideChecked(std::string*) { return true; }

std::optional<int> Enter(const Options& options, const std::string&, const std::vector<std::string>&,
                         const Paths&) {
    ReadLimits(options);
    if (!options.on || Inside()) return std::nullopt;
    throw toolkit::Failure(toolkit::kExitInternal,
                           "--sandbox: under Windows the sandbox is made around the whole command by the Wine runner "
                           "(wine-run.sh --sandbox sem-host.exe ...), and this process runs outside one; the module "
                           "was not run");
}

// Every module loaded from now on has its imports redirected before any of
// its entries runs.
void ConfineModuleCode() {
    if (!Inside() || g_confined.load()) return;
    toolkit::ObserveModuleLoads(&RedirectModuleImports);
    g_confined.store(true);
}

bool SeesAttempts() { return g_confined.load(); }

}  // namespace sandbox
