// Group uninit: results that depend on memory module code reads before it
// writes it. Every block module code takes from the heap is filled with a
// pattern (seprobe::FillAllocations), a different one for each of two
// sessions given the same input; what the halves tell the host must be the
// same in both.
#include <cstring>
#include <vector>

#include "se_sdk2/se_float_bits.h"
#include "support/probe/probe.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

// The two fills: their bytes make floats far apart (about 1.5e16 and -2.9e-16).
constexpr int kFills[] = {0x5A, 0xA5};

// A callback of a half as it can be compared between sessions: no addresses.
struct Told {
    standin::Half half;
    int32_t opcode, index, value;
    uint32_t fbits;
    bool operator!=(const Told& o) const {
        return half != o.half || opcode != o.opcode || index != o.index || value != o.value || fbits != o.fbits;
    }
};

std::vector<Told> Session(const CheckContext& ctx, int fill) {
    std::vector<Told> told;
    HostBox host(ctx.api());
    seprobe::FillAllocations(fill);
    RunSession(*host, ctx, kHostBlockSize, 8);
    seprobe::FillAllocations(-1);
    for (const standin::Call& c : host->log())
        if (c.direction == standin::Direction::ModuleToHost)
            told.push_back(Told{c.half, c.opcode, c.index, c.value, se::FloatBits(c.fvalue)});
    return told;
}

void Outputs(const Rule&, CheckContext& ctx, Outcome& out) {
    const std::vector<Told> a = Session(ctx, kFills[0]);
    const std::vector<Told> b = Session(ctx, kFills[1]);
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return out.Fail(Fmt("callback %zu of the session differs: the %s half tells opcode %d, index %d, value %d, "
                                "float bits 0x%08X with the heap filled with 0x%02X, and opcode %d, index %d, value %d, "
                                "float bits 0x%08X with 0x%02X",
                                i + 1, standin::HalfTitle(a[i].half), a[i].opcode, a[i].index, a[i].value, a[i].fbits,
                                kFills[0], b[i].opcode, b[i].index, b[i].value, b[i].fbits, kFills[1]));
    if (a.size() != b.size())
        return out.Fail(Fmt("the session makes %zu callbacks with the heap filled with 0x%02X and %zu with 0x%02X",
                            a.size(), kFills[0], b.size(), kFills[1]));
    out.Note(Fmt("%zu callbacks the same with the heap filled with 0x%02X and with 0x%02X", a.size(), kFills[0],
                 kFills[1]));
}

}  // namespace

std::vector<Rule> UninitRules() {
    return {
        {"uninit.outputs", Severity::Error,
         "What the halves tell the host (every callback's opcode, index, value and float value) is the same in two "
         "sessions with the same input, one with every heap block module code takes filled with 0x5A, the other "
         "with 0xA5: no result depends on memory read before it is written.",
         {"dsp.lifecycle"}, Outputs, Setup::PinTable, /*watches_only=*/true},
    };
}

}  // namespace validator
