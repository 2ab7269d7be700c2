// Group sandbox: with --sandbox, what module code tried that the sandbox
// refused and the tool saw (tools/sandbox/sandbox.h): a socket (the
// network), a new process, or a file outside its view. The group's child runs a session of both
// halves (the load and makeModule, the open, blocks, pin changes, the
// close) with the sandbox's watch in force and judges every attempt this
// process saw, at the load too (on Linux the filter's traps, under Wine the
// module's imports). Without --sandbox nothing is refused: the rules are
// skipped with the reason.
#include "tools/sandbox/sandbox.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

template <sandbox::Attempt kKind>
void Refused(const Rule&, CheckContext& ctx, Outcome& out) {
    if (!sandbox::Inside()) return out.NothingToCheck("without --sandbox nothing is refused");
    if (!sandbox::SeesAttempts())
        return out.NothingToCheck("this process does not see refused attempts (the sandbox's watch is not in force)");
    {
        HostBox host(ctx.api());
        RunSession(*host, ctx, kHostBlockSize, 8);
    }
    const sandbox::Refused r = sandbox::RefusedAttempts(kKind);
    if (r.count > 0)
        return out.Fail(Fmt("%llu attempt%s refused by the sandbox, the first: %s",
                            static_cast<unsigned long long>(r.count), r.count == 1 ? "" : "s", r.first.c_str()));
    out.Note("none seen in a session of both halves with the sandbox's watch in force");
}

}  // namespace

std::vector<Rule> SandboxRules() {
    return {
        {"sandbox.network", Severity::Error,
         "With --sandbox, module code makes no socket: the sandbox refuses it (the network is not the module's), "
         "and the attempt is named with the call that made it.",
         {"dsp.lifecycle"}, Refused<sandbox::Attempt::Network>, Setup::PinTable, /*watches_only=*/true},
        {"sandbox.processes", Severity::Error,
         "With --sandbox, module code starts no program and forks no process: the sandbox refuses it, and the "
         "attempt is named with the call that made it.",
         {"dsp.lifecycle"}, Refused<sandbox::Attempt::Processes>, Setup::PinTable, /*watches_only=*/true},
        {"sandbox.files", Severity::Error,
         "With --sandbox, module code writes no file outside the scratch folder and the outputs and reads nothing "
         "of the hidden home: the sandbox refuses it, and the attempt is named with the call that made it.",
         {"dsp.lifecycle"}, Refused<sandbox::Attempt::Files>, Setup::PinTable, /*watches_only=*/true},
    };
}

}  // namespace validator
