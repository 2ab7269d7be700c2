// Group fpenv: the floating-point environment (MXCSR and the x87 control
// word) that module code must leave as it found it. The host stand-in
// compares both words around every call into module code and puts them back
// when a call has changed them (an fp-env breach); the module library does
// the same around loading the file. Unloading is group unload's.
#include "host/fp_env.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

void Load(const Rule&, CheckContext& ctx, Outcome& out) {
    const std::string& change = ctx.library->fp_change_at_load();
    if (!change.empty()) out.Fail("loading the file (static constructors, DllMain) left " + change);
}

void Calls(const Rule&, CheckContext& ctx, Outcome& out) {
    FailOnSessionBreaches(ctx, standin::BreachKind::FpEnv, out);
    if (out.failed) return;
    const standin::FpEnv env = standin::ReadFpEnv();
    out.Note(Fmt("MXCSR 0x%08X and x87 control word 0x%04X kept by every call", env.mxcsr, env.x87));
}

}  // namespace

std::vector<Rule> FpEnvRules() {
    return {
        {"fpenv.load", Severity::Error,
         "Loading the file leaves the floating-point environment as it was: the control bits of MXCSR "
         "(flush-to-zero, denormals-are-zero, rounding, exception masks) and the x87 control word (precision, "
         "rounding, exception masks).",
         {}, Load, Setup::Library},
        {"fpenv.calls", Severity::Error,
         "Every call into module code (getModuleProperties, makeModule, both dispatchers, process, events) leaves "
         "MXCSR's control bits and the x87 control word as it found them; a module may change them inside a call "
         "if it puts them back before returning.",
         {"dsp.lifecycle"}, Calls, Setup::PinTable, /*watches_only=*/true},
    };
}

}  // namespace validator
