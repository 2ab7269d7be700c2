// Group factory: what makeModule answers, and both records as they come new.
// makeModule called from several threads at once.
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/half.h"
#include "host/hex.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/validate/check/callback_checks.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

// Threads that call makeModule at once, and the rounds of them.
constexpr int kMakeThreads = 8;
constexpr int kMakeRounds = 4;

// The host callback of the halves made on several threads: it answers 0 to
// every call (they are not driven but to close them).
intptr_t SE_CDECL AnswerZero(void*, int32_t, int32_t, int32_t, void*, float) { return 0; }

// Closes the halves of `type` that the threads made (null: none).
void CloseRecords(void* const (&records)[kMakeThreads], int32_t type) {
    for (void* r : records) {
        if (r == nullptr) continue;
        if (type == MT_DSP) {
            auto* record = static_cast<SEModuleRecord*>(r);
            if (record->magic == SE_MODULE_MAGIC && record->dispatcher != nullptr)
                record->dispatcher(record, DSPOP_CLOSE, 0, 0, nullptr, 0.0f);
        } else {
            auto* record = static_cast<SEGUIRecord*>(r);
            if (record->magic == SE_GUI_MAGIC && record->dispatcher != nullptr)
                record->dispatcher(record, GUIOP_CLOSE, 0, 0, nullptr, 0.0f);
        }
    }
}

void Threads(const Rule&, CheckContext& ctx, Outcome& out) {
    const standin::ModuleApi api = ctx.api();
    for (int round = 0; round < kMakeRounds && !out.failed; ++round) {
        const int32_t type = round % 2 == 0 ? MT_DSP : MT_GUI;
        const char* type_name = type == MT_DSP ? "MT_DSP" : "MT_GUI";
        void* records[kMakeThreads] = {};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        threads.reserve(kMakeThreads);
        try {
            for (int t = 0; t < kMakeThreads; ++t)
                threads.emplace_back([&, t] {
                    ready.fetch_add(1);
                    while (ready.load() < kMakeThreads) std::this_thread::yield();
                    records[t] = api.makeModule(0, type, &AnswerZero, 0x5400 + t);
                });
        } catch (const std::exception& e) {
            // The tool could not start its threads (memory, a limit): the
            // ones started wait for the rest, which never come; let them
            // go, end them, and close what they made.
            const int started = static_cast<int>(threads.size());
            ready.fetch_add(kMakeThreads);
            for (std::thread& t : threads) t.join();
            CloseRecords(records, type);
            throw toolkit::Failure(toolkit::kExitInternal,
                                   Fmt("validate: factory.threads: cannot start thread %d of %d: %s", started + 1,
                                       kMakeThreads, e.what()));
        }
        for (std::thread& t : threads) t.join();
        for (int t = 0; t < kMakeThreads; ++t) {
            if (records[t] == nullptr) {
                out.Fail(Fmt("round %d: makeModule(0, %s) on thread %d of %d answers null", round + 1, type_name,
                             t + 1, kMakeThreads));
                continue;
            }
            for (int u = 0; u < t; ++u)
                if (records[u] == records[t]) {
                    out.Fail(Fmt("round %d: makeModule(0, %s) called on %d threads at once answers the same record "
                                 "on threads %d and %d",
                                 round + 1, type_name, kMakeThreads, u + 1, t + 1));
                    records[t] = nullptr;  // closed once, with thread u's
                    break;
                }
        }
        CloseRecords(records, type);
    }
}

}  // namespace

static std::vector<Rule> FactoryContractRules() {
    return {
        {"factory.threads", Severity::Error,
         "makeModule called from 8 threads at once answers 8 different records, of MT_DSP and of MT_GUI.",
         {"factory.distinct"}, Threads, Setup::Library},
    };
}

namespace {

using standin::DspHalf;
using standin::GuiHalf;
using standin::Hex;

void NullAnswers(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    const struct {
        int32_t index, type;
    } cases[] = {{1, MT_DSP},       {1, MT_GUI}, {-1, MT_DSP}, {-1, MT_GUI}, {INT_MAX, MT_GUI},
                 {INT_MIN, MT_DSP}, {0, 0},      {0, 3},       {0, -1},      {0, 100},
                 {0, INT_MIN},      {0, INT_MAX}};
    for (const auto& c : cases) {
        const size_t from = host->log().size();
        void* record = host->MakeModule(c.index, c.type, 0x1234);
        if (record != nullptr) {
            out.Fail(Fmt("makeModule(%d, %d) answers a record", c.index, c.type));
            host.abandoned = true;  // nobody knows what it is; leave it
        }
        if (CountCallbacks(*host, from) != 0) out.Fail(Fmt("makeModule(%d, %d) calls the host", c.index, c.type));
    }
}

// "DSP half 1", "GUI half 2", ...
std::string HalfNumbered(standin::Half half, int n) { return Fmt("%s half %d", standin::HalfTitle(half), n); }

void Distinct(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* d1 = host->MakeDsp(1);
    DspHalf* d2 = host->MakeDsp(2);
    GuiHalf* g1 = host->MakeGui(3);
    GuiHalf* g2 = host->MakeGui(4);
    if (!d1 || !d2 || !g1 || !g2) {
        out.Fail("makeModule(0, MT_DSP or MT_GUI) answers null");
        host.abandoned = true;
        return;
    }
    const void* records[] = {d1->record(), d2->record(), g1->record(), g2->record()};
    const void* objects[] = {d1->record()->object, d2->record()->object, g1->record()->object, g2->record()->object};
    const std::string names[] = {HalfNumbered(standin::Half::Dsp, 1), HalfNumbered(standin::Half::Dsp, 2),
                                 HalfNumbered(standin::Half::Gui, 1), HalfNumbered(standin::Half::Gui, 2)};
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            if (records[i] == records[j]) out.Fail(Fmt("%s and %s share a record", names[i].c_str(), names[j].c_str()));
            if (objects[i] == objects[j] && objects[i] != nullptr)
                out.Fail(Fmt("%s and %s share a back pointer", names[i].c_str(), names[j].c_str()));
        }
    if (out.failed || !d1->record()->dispatcher || !g1->record()->dispatcher) host.abandoned = true;
}

// The fields of a new record that the record rules check, one rule each.
enum class RecordField { Magic, Version, HostValue, BackPointer, Reserved, Entries };

// What is wrong with the fields both records have (magic, version, host
// value, back pointer) in `r`, whose magic must be `magic`; false for a
// field of a record's own.
template <typename Record, typename Fail, typename HostValue>
bool CommonFieldProblems(const Record& r, RecordField field, uint32_t magic, Fail& fail, HostValue& host_value) {
    switch (field) {
        case RecordField::Magic:
            if (r.magic != magic) fail(Fmt("magic reads 0x%08x", r.magic));
            return true;
        case RecordField::Version:
            if (r.version != SE_RECORD_VERSION) fail(Fmt("version reads %d", r.version));
            return true;
        case RecordField::HostValue: host_value(r.hostValue); return true;
        case RecordField::BackPointer:
            if (r.object == nullptr) fail("object is null");
            return true;
        default: return false;
    }
}

// What is wrong with `field` of the record `raw` that makeModule(0, type)
// answered for `value`, one finding each; none when nothing is.
std::vector<std::string> RecordFieldProblems(standin::Half half, RecordField field, const void* raw, intptr_t value) {
    std::vector<std::string> problems;
    auto fail = [&problems](const std::string& p) { problems.push_back(p); };
    auto host_value = [&](intptr_t got) {
        if (got != value)
            fail("hostValue reads " + Hex(static_cast<uintptr_t>(got)) + " for " + Hex(static_cast<uintptr_t>(value)));
    };
    if (half == standin::Half::Dsp) {
        const SEModuleRecord& r = *static_cast<const SEModuleRecord*>(raw);
        if (CommonFieldProblems(r, field, SE_MODULE_MAGIC, fail, host_value)) return problems;
        if (field == RecordField::Reserved) {
            if (r.spare != 0) fail(Fmt("spare reads 0x%x", r.spare));
            for (int i = 0; i < 4; ++i)
                if (r.reserved[i] != 0) fail(Fmt("reserved word %d reads 0x%x", i, r.reserved[i]));
        } else {
            if (r.dispatcher == nullptr) fail("dispatcher is null");
            if (r.process == nullptr) fail("process is null");
            if (r.event == nullptr) fail("event is null");
        }
        return problems;
    }
    const SEGUIRecord& r = *static_cast<const SEGUIRecord*>(raw);
    if (CommonFieldProblems(r, field, SE_GUI_MAGIC, fail, host_value)) return problems;
    if (field == RecordField::Reserved) {
        for (int i = 0; i < 5; ++i)
            if (r.reserved[i] != 0) fail(Fmt("reserved word %d reads 0x%x", i, r.reserved[i]));
    } else {
        if (r.dispatcher == nullptr) fail("dispatcher is null");
    }
    return problems;
}

// The check of one field of one half's new record: the half and the field
// are bound in the catalogue entry (never read from the rule's ID).
template <standin::Half kHalf, RecordField kField>
void RecordFieldCheck(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    const int32_t type = kHalf == standin::Half::Dsp ? MT_DSP : MT_GUI;
    for (intptr_t value : {static_cast<intptr_t>(0x12345678), static_cast<intptr_t>(0), static_cast<intptr_t>(1),
                           static_cast<intptr_t>(-1), static_cast<intptr_t>(0x7FFFFFFF)}) {
        void* raw = host->MakeModule(0, type, value);
        if (raw == nullptr) return out.Fail(Fmt("makeModule(0, %d) answers null", type));
        // The record is read only here; the half is never driven (it may not be
        // a record at all), so the host is left without closing it.
        host.abandoned = true;
        for (const std::string& p : RecordFieldProblems(kHalf, kField, raw, value)) out.Fail(p);
        if (out.failed) return;
    }
}

constexpr standin::Half kDsp = standin::Half::Dsp;
constexpr standin::Half kGui = standin::Half::Gui;

}  // namespace

std::vector<Rule> FactoryRules() {
    const Severity E = Severity::Error;
    const Setup L = Setup::Library;
    return Joined({
        {"factory.null-answers", E,
         "makeModule answers null for module indices other than 0 and for types other than MT_DSP and MT_GUI, and "
         "calls nothing back.",
         {}, NullAnswers, L},
        {"factory.distinct", E,
         "Every makeModule call answers a new record: no two halves, of one type or of both, share a record or a "
         "back pointer.",
         {}, Distinct, L},
        {"factory.dsp-record.magic", E, "A new DSP record's magic reads 0x5345504C.", {}, RecordFieldCheck<kDsp, RecordField::Magic>, L},
        {"factory.dsp-record.version", E, "A new DSP record's version reads 1.", {}, RecordFieldCheck<kDsp, RecordField::Version>, L},
        {"factory.dsp-record.host-value", E,
         "A new DSP record's hostValue holds the value given to makeModule (0, 1, -1 and others).", {}, RecordFieldCheck<kDsp, RecordField::HostValue>,
         L},
        {"factory.dsp-record.back-pointer", E, "A new DSP record's object (its back pointer) is not null.", {},
         RecordFieldCheck<kDsp, RecordField::BackPointer>, L},
        {"factory.dsp-record.reserved", E, "A new DSP record's spare word and four reserved words read 0.", {},
         RecordFieldCheck<kDsp, RecordField::Reserved>, L},
        {"factory.dsp-record.entries", E, "A new DSP record's dispatcher, process and event entries are not null.",
         {}, RecordFieldCheck<kDsp, RecordField::Entries>, L},
        {"factory.gui-record.magic", E, "A new GUI record's magic reads 0x5345504D.", {}, RecordFieldCheck<kGui, RecordField::Magic>, L},
        {"factory.gui-record.version", E, "A new GUI record's version reads 1.", {}, RecordFieldCheck<kGui, RecordField::Version>, L},
        {"factory.gui-record.host-value", E,
         "A new GUI record's hostValue holds the value given to makeModule (0, 1, -1 and others).", {}, RecordFieldCheck<kGui, RecordField::HostValue>,
         L},
        {"factory.gui-record.back-pointer", E, "A new GUI record's object (its back pointer) is not null.", {},
         RecordFieldCheck<kGui, RecordField::BackPointer>, L},
        {"factory.gui-record.reserved", E, "A new GUI record's five reserved words read 0.", {}, RecordFieldCheck<kGui, RecordField::Reserved>, L},
        {"factory.gui-record.entries", E, "A new GUI record's dispatcher entry is not null.", {}, RecordFieldCheck<kGui, RecordField::Entries>, L},
    }, FactoryContractRules());
}

}  // namespace validator
