// Group time: process calls measured against the time their block lasts,
// and blocking calls (sleeps, file and console writes, counted by the probe)
// on the real-time paths.
//
// The timing warning must not flip with machine load: a call counts as far
// over its block only when it takes more than kOverFactor times the block's
// duration and more than kOverFloor, and only when the same call (by its
// number in a fresh half's run) is that slow in every one of kTimedRuns runs.
// A busy machine delays some call now and then, seldom the same one thrice;
// a module that is slow at some calls is slow there every time.
#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "support/probe/probe.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/check/probe_check.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

using standin::DspHalf;
using Clock = std::chrono::steady_clock;

constexpr double kOverFactor = 10.0;
constexpr double kOverFloorMs = 10.0;
constexpr int kTimedRuns = 3;
constexpr long kTimedCalls = 1000;            // per run and block size
constexpr int32_t kTimedBlocks[] = {1, 64};   // small blocks: where a busy wait shows
constexpr long kBlockingCallsPerOpen = 400;   // blocks (each after an event) per block size
// The event before a block: a timed message before every this many, an
// event of a type the framework ignores before the others. A module may
// answer each timed message with another, for ever (a clock of its own):
// every one the rule sends adds to the events of the blocks after it.
constexpr long kTimedMessageEvery = 100;
constexpr int32_t kOtherEventType = 1;

double BlockMs(int32_t block) { return 1000.0 * block / static_cast<double>(kSampleRate); }

// The time of each process call of one fresh half's run, in milliseconds.
std::vector<double> TimedRun(const CheckContext& ctx, int32_t block, Outcome& out) {
    std::vector<double> ms;
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) {
        out.Fail("makeModule(0, MT_DSP) answers null");
        return ms;
    }
    host->set_recording(false);
    OpenDsp(dsp, ctx, block);
    ms.reserve(kTimedCalls);
    for (long k = 0; k < kTimedCalls; ++k) {
        const Clock::time_point t0 = Clock::now();
        dsp->ProcessBlock(block);  // with what the half posts, at its stamps
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    dsp->Close();
    return ms;
}

void ProcessTime(const Rule&, CheckContext& ctx, Outcome& out) {
    double worst_ms = 0.0;
    for (int32_t block : kTimedBlocks) {
        const double limit = std::max(kOverFactor * BlockMs(block), kOverFloorMs);
        std::map<long, double> slow;  // call number -> least time over the runs
        for (int run = 0; run < kTimedRuns && !out.failed; ++run) {
            const std::vector<double> ms = TimedRun(ctx, block, out);
            std::map<long, double> still;
            for (size_t k = 0; k < ms.size(); ++k) {
                worst_ms = std::max(worst_ms, ms[k]);
                if (ms[k] <= limit) continue;
                const long call = static_cast<long>(k) + 1;
                if (run == 0) still[call] = ms[k];
                else if (slow.count(call)) still[call] = std::min(slow[call], ms[k]);
            }
            slow.swap(still);
        }
        if (out.failed) return;
        if (slow.empty()) continue;
        std::vector<std::pair<double, long>> worst;
        for (const auto& [call, ms] : slow) worst.push_back({ms, call});
        std::sort(worst.rbegin(), worst.rend());
        std::string calls;
        for (size_t i = 0; i < worst.size() && i < 3; ++i)
            calls += Fmt("%scall %ld (%.1f ms)", i ? ", " : "", worst[i].second, worst[i].first);
        out.Fail(Fmt("block size %d (%.3f ms at %.0f Hz): %zu of %ld process calls took more than %.1f ms in each of "
                     "%d runs; the slowest: %s",
                     block, BlockMs(block), static_cast<double>(kSampleRate), slow.size(), kTimedCalls, limit,
                     kTimedRuns, calls.c_str()));
    }
    if (!out.failed) out.Note(Fmt("the slowest of %d process calls took %.3f ms", kTimedRuns * 2 * static_cast<int>(kTimedCalls), worst_ms));
}

void Blocking(const Rule&, CheckContext& ctx, Outcome& out) {
    if (!ProbeWorks(out)) return;
    long total = 0, calls = 0;
    std::string first;
    for (int32_t block : kBlockSizes) {
        HostBox host(ctx.api());
        DspHalf* dsp = host->MakeDsp();
        if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
        host->set_recording(false);
        OpenDsp(dsp, ctx, block);
        seprobe::Start(seprobe::Scope::ModuleCode);
        long last = 0;
        for (long k = 0; k < kBlockingCallsPerOpen; ++k) {
            const uint32_t now = dsp->sample_clock;
            const int32_t type = k % kTimedMessageEvery == 0 ? EV_TIMED_MESSAGE : kOtherEventType;
            dsp->Deliver(SEEvent{now, type, static_cast<int32_t>(k), 1, 0, 0});
            const long after_event = seprobe::Now().blocking;
            const uint64_t before = dsp->process_calls();
            calls += dsp->ProcessBlock(block);  // with what the half posts, at its stamps
            const long after = seprobe::Now().blocking;
            if (first.empty() && after != last)
                first = Fmt("block size %d, %s %llu", block, after_event != last ? "event before process call"
                                                                                 : "process call",
                            static_cast<unsigned long long>(before + 1));
            last = after;
        }
        total += seprobe::Stop().blocking;
        dsp->Close();
    }
    if (total > 0)
        return out.Fail(Fmt("%ld blocking calls (sleeps, file or console writes) in %ld process calls and their "
                            "events; the first in %s",
                            total, calls, first.c_str()));
    out.Note(Fmt("%ld process calls and their events, no blocking call", calls));
}

}  // namespace

std::vector<Rule> TimeRules() {
    return {
        {"time.blocking", Severity::Error,
         "Process calls and event deliveries make no blocking call (sleeps; writes to files or the console; on "
         "win32 also Sleep, WriteFile, WriteConsole, FlushFileBuffers), as the probe counts them: 400 blocks, each "
         "after an event (every 100th a timed message), at block sizes 1 to 4096, with every event the half posts "
         "delivered at its stamp.",
         {"dsp.lifecycle"}, Blocking},
        {"time.process", Severity::Warning,
         "No process call takes far longer than its block lasts: 1,000 calls at block sizes 1 and 64 (48,000 Hz), "
         "three runs of fresh halves; a call is far over when it takes more than 10 times its block and more than "
         "10 ms in every run.",
         {"dsp.lifecycle"}, ProcessTime},
    };
}

}  // namespace validator
