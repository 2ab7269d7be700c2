// Group buffers: reads and writes of the pin buffers the host hands out. The
// host stand-in gives every buffer exactly the announced block, with a guard
// zone before it that it checks after every process call and a protected
// page right after it (host/pin_buffers.h).
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

void InBlock(const Rule&, CheckContext& ctx, Outcome& out) {
    int buffers = 0;
    const std::vector<int32_t> blocks = SweptBlocks(ctx);
    for (int32_t block : blocks) {
        HostBox host(ctx.api());
        RunSession(*host, ctx, block, 8, false);
        for (const standin::Breach& b : host->breaches())
            if (b.kind == standin::BreachKind::BufferOverrun)
                out.Fail(Fmt("block size %d: %s", block, b.detail.c_str()));
        for (const standin::Call& c : host->log())
            buffers += c.direction == standin::Direction::ModuleToHost && c.opcode == DH_GET_PIN_BUFFER;
        if (out.failed) return;
    }
    out.Note(Fmt("%s, %d pin buffers handed out", BlockSizesText(blocks).c_str(), buffers));
}

}  // namespace

std::vector<Rule> BufferRules() {
    return {
        {"buffers.in-block", Severity::Error,
         "Process calls read and write pin buffers only inside the announced block: sessions with block sizes 1, "
         "64, 256, 1000 and 4096 (or those of --blocks), each buffer with a guard zone before its block and a protected page right after "
         "it.",
         {"dsp.lifecycle"}, InBlock},
    };
}

}  // namespace validator
