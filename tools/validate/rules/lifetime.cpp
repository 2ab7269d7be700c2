// Group lifetime: what a half may call back with, and when; what it may keep
// of what the host lends it. The host stand-in sees each breach of its
// contract (Host::breaches()); these rules drive a session in the host's
// order and report the breaches of their kind.
#include <climits>
#include <initializer_list>

#include "host/half.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

using standin::Breach;
using standin::BreachKind;

// The breaches of these kinds, as findings.
void ReportBreaches(const standin::Host& host, std::initializer_list<BreachKind> kinds, const std::string& during,
                    Outcome& out) {
    for (const Breach& b : host.breaches()) {
        bool wanted = false;
        for (BreachKind k : kinds) wanted |= b.kind == k;
        if (wanted)
            out.Fail(Fmt("%s%s (%s, call %llu): %s", during.c_str(), standin::BreachKindName(b.kind),
                         standin::HalfName(b.half), static_cast<unsigned long long>(b.seq), b.detail.c_str()));
    }
}

// A session with the block size of a real host, and one with the largest
// block the rules announce.
void Sessions(const CheckContext& ctx, std::initializer_list<BreachKind> kinds, Outcome& out) {
    for (int32_t block : {kHostBlockSize, kBlockSizes[kBlockSizeCount - 1]}) {
        HostBox host(ctx.api());
        RunSession(*host, ctx, block, 8);
        ReportBreaches(*host, kinds, "", out);
        if (out.failed) return;
    }
}

void LentUse(const Rule&, CheckContext& ctx, Outcome& out) { Sessions(ctx, {BreachKind::LentUse}, out); }

void OwnRecord(const Rule&, CheckContext& ctx, Outcome& out) {
    Sessions(ctx, {BreachKind::ForeignRecord, BreachKind::NullRecord, BreachKind::ClosedRecord}, out);
}

void DuringMake(const Rule&, CheckContext& ctx, Outcome& out) { Sessions(ctx, {BreachKind::DuringMake}, out); }

void Thread(const Rule&, CheckContext& ctx, Outcome& out) { Sessions(ctx, {BreachKind::WrongThread}, out); }

void AfterNull(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    const struct {
        int32_t index, type;
    } nulls[] = {{1, MT_DSP}, {1, MT_GUI}, {0, 3}, {0, 0}, {-1, MT_DSP}, {INT_MAX, MT_GUI}};
    for (const auto& n : nulls)
        if (host->MakeModule(n.index, n.type, 0x4E554C4C) != nullptr) host.abandoned = true;  // factory's matter
    RunSession(*host, ctx, kHostBlockSize, 8);
    ReportBreaches(*host,
                   {BreachKind::ForeignRecord, BreachKind::NullRecord, BreachKind::ClosedRecord, BreachKind::DuringMake},
                   "after makeModule answered null for other indices and types: ", out);
}

}  // namespace

std::vector<Rule> LifetimeRules() {
    const Severity E = Severity::Error;
    const std::vector<const char*> after_lent = {"lifetime.lent-use"};
    return {
        // First: in a sanitized build a use of lent memory ends the process.
        {"lifetime.lent-use", E,
         "Nothing the host lends for one call (a pin description record, an event, a text, a 4-byte cell; pin "
         "buffers until the next open or close) is used after it: sessions in the host's order with block sizes "
         "256 and 4096.",
         {}, LentUse, Setup::PinTable, true},
        {"lifetime.own-record", E,
         "Every host call carries the calling half's own record: none with another address (such as the half's "
         "object), a null record, or the record of a half already closed.",
         after_lent, OwnRecord, Setup::PinTable, true},
        {"lifetime.during-make", E, "No half calls the host before makeModule has returned its record.", after_lent,
         DuringMake, Setup::PinTable, true},
        {"lifetime.after-null", E,
         "After makeModule answered null (other module indices and types), nothing calls the host with a record "
         "the host was not given.",
         {"lifetime.lent-use", "lifetime.own-record", "lifetime.during-make"}, AfterNull, Setup::PinTable, true},
        {"lifetime.thread", E, "A half calls the host only on the thread that drives it.", after_lent, Thread,
         Setup::PinTable, true},
    };
}

}  // namespace validator
