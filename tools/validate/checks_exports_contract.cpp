// Groups descriptor and factory, the rest of the exports' contract: the
// descriptor's texts the same on every call, and makeModule called from
// several threads at once.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/validate/check_context.h"
#include "tools/validate/format.h"
#include "tools/validate/host_box.h"
#include "tools/validate/outcome.h"
#include "tools/validate/rules.h"
#include "tools/validate/untrusted_text.h"

namespace semtool::validate {

namespace {

// getModuleProperties(0) called this many times, with calls for module 1
// between them.
constexpr int kDescriptorCalls = 4;

// Module 0's descriptor as it reads on one call: its texts and bits.
std::string DescriptorText(sehost::Host& host) {
    SEModuleDescriptor d;
    std::memset(&d, 0, sizeof d);
    host.GetModuleProperties(0, &d);
    const UntrustedText identifier = ReadUntrustedText(d.identifier);
    const UntrustedText name = ReadUntrustedText(d.displayName);
    const UntrustedText about = ReadUntrustedText(d.aboutText);
    return Fmt("identifier '%s', displayName '%s', propertyBits 0x%x, aboutText '%s'", identifier.text.c_str(),
               name.text.c_str(), d.propertyBits, about.text.c_str());
}

// The most of a description a message quotes.
constexpr size_t kMaxQuoted = 160;

void StableTexts(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    const std::string first = DescriptorText(*host);
    for (int k = 2; k <= kDescriptorCalls && !out.failed; ++k) {
        SEModuleDescriptor other;
        std::memset(&other, 0, sizeof other);
        host->GetModuleProperties(1, &other);
        const std::string now = DescriptorText(*host);
        if (now != first)
            out.Fail(Fmt("call %d of getModuleProperties(0) describes %s; the first described %s", k,
                         now.substr(0, kMaxQuoted).c_str(), first.substr(0, kMaxQuoted).c_str()));
    }
}

// Threads that call makeModule at once, and the rounds of them.
constexpr int kMakeThreads = 8;
constexpr int kMakeRounds = 4;

// The host callback of the halves made on several threads: it answers 0 to
// every call (they are not driven but to close them).
intptr_t SE_CDECL AnswerZero(void*, int32_t, int32_t, int32_t, void*, float) { return 0; }

void Threads(const Rule&, CheckContext& ctx, Outcome& out) {
    const sehost::ModuleApi api = ctx.api();
    for (int round = 0; round < kMakeRounds && !out.failed; ++round) {
        const int32_t type = round % 2 == 0 ? MT_DSP : MT_GUI;
        const char* type_name = type == MT_DSP ? "MT_DSP" : "MT_GUI";
        void* records[kMakeThreads] = {};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kMakeThreads; ++t)
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kMakeThreads) std::this_thread::yield();
                records[t] = api.makeModule(0, type, &AnswerZero, 0x5400 + t);
            });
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
}

}  // namespace

std::vector<Rule> DescriptorContractRules() {
    return {
        {"descriptor.stable-texts", Severity::Error,
         "Every getModuleProperties(0) call describes the module with the same texts and property bits, with "
         "calls for other indices between them.",
         {"descriptor.texts"}, StableTexts, Setup::Library},
    };
}

std::vector<Rule> FactoryContractRules() {
    return {
        {"factory.threads", Severity::Error,
         "makeModule called from 8 threads at once answers 8 different records, of MT_DSP and of MT_GUI.",
         {"factory.distinct"}, Threads, Setup::Library},
    };
}

}  // namespace semtool::validate
