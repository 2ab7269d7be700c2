// Group load: the file is a module library.
#include <cstring>

#include "tools/validate/check_context.h"
#include "tools/validate/format.h"
#include "tools/validate/host_box.h"
#include "tools/validate/outcome.h"
#include "tools/validate/rules.h"

namespace semtool::validate {

namespace {

// The only rule here that reports a failed load: a null answer means the file did not load as a
// module library, and ctx.load_error holds the reason.
void Exports(const Rule&, CheckContext& ctx, Outcome& out) {
    if (ctx.Load() == nullptr) out.Fail(ctx.load_error);
}

// What makes the library a module: module 0 and both of its halves.
void Module(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    SEModuleDescriptor d;
    // Cleared first, so the module is handed a descriptor of known content.
    std::memset(&d, 0, sizeof d);
    const int32_t answer = host->GetModuleProperties(0, &d);
    // A failure does not end the check: both halves are still asked for.
    if (answer != 1) out.Fail(Fmt("getModuleProperties(0) answers %d: the library has no module 0", answer));
    if (host->MakeDsp() == nullptr) out.Fail("makeModule(0, MT_DSP) answers null");
    if (host->MakeGui() == nullptr) out.Fail("makeModule(0, MT_GUI) answers null");
}

}  // namespace

std::vector<Rule> LoadRules() {
    std::vector<Rule> rules = {
        {"load.exports", Severity::Error,
         "The file loads as a library and exports getModuleProperties and makeModule under their plain names.", {},
         Exports, Setup::Library},
        {"load.module", Severity::Error,
         "The library is a module: getModuleProperties(0) answers 1, and makeModule(0, MT_DSP) and makeModule(0, "
         "MT_GUI) answer a record.",
         {"load.exports"}, Module, Setup::Library},
    };
    // The file rules come last in the group. They are set up with Setup::File rather than
    // Setup::Library, and name no prerequisite, so they do not depend on load.exports.
    for (const Rule& r : FileRules()) rules.push_back(r);
    return rules;
}

}  // namespace semtool::validate
