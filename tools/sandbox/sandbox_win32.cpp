// The sandbox under Windows: the Wine runner makes it around the whole
// command (cmake/wine-run.sh --sandbox); the tool runs the module only
// inside it, and sees no attempt (they are refused all the same).
#include "tools/sandbox/sandbox.h"
#include "tools/sandbox/sandbox_internal.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"

namespace sandbox {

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

void ConfineModuleCode() {}
bool SeesAttempts() { return false; }

}  // namespace sandbox
