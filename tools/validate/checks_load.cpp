// Group load: the file is a module library.
#include "tools/validate/check_support.h"

namespace semhost {

namespace {

void Exports(const Rule&, CheckContext& ctx, Outcome& out) {
    if (ctx.Load() == nullptr) out.Fail(ctx.load_error);
}

}  // namespace

std::vector<Rule> LoadRules() {
    return {
        {"load.exports", Severity::Error,
         "The file loads as a library and exports getModuleProperties and makeModule under their plain names.", {},
         Exports, Setup::Library},
    };
}

}  // namespace semhost
