// Group registers: the registers the C calling convention makes module code
// keep. The host stand-in makes every call into module code through its
// register watch (host/register_watch.h), which compares them around the
// call and puts them back (a registers breach); a real host would fault in
// its own code after the call instead.
#include "host/register_watch.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

void Calls(const Rule&, CheckContext& ctx, Outcome& out) {
    FailOnSessionBreaches(ctx, standin::BreachKind::Registers, out);
    if (out.failed) return;
    out.Note("every call returned with the registers it was called with");
}

}  // namespace

// Only where the host watches registers (x86, x86-64): elsewhere there is no
// such rule, rather than one that passes unchecked.
std::vector<Rule> RegisterRules() {
    if (!SEHOST_WATCHES_REGISTERS) return {};
    return {
        {"registers.calls", Severity::Error,
         "Every call into module code (getModuleProperties, makeModule, both dispatchers, process, events) returns "
         "with the registers the C calling convention makes it keep as it found them (x86: ebx, esi, edi, ebp and "
         "the stack pointer, so an entry removes no arguments of its own; x86-64: rbx, rbp, r12 to r15 and the "
         "stack pointer) and the direction flag clear.",
         {"dsp.lifecycle"}, Calls, Setup::PinTable, /*watches_only=*/true},
    };
}

}  // namespace validator
