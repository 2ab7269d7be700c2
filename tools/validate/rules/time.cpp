// Group time: process calls measured against the time their block lasts,
// and blocking calls (sleeps, file and console writes, counted by the probe)
// on the real-time paths.
//
// The timing warning must not flip with machine load (other validations at
// once, -j): a call counts as far over its block only when it takes more
// than kOverFactor times the block's duration and more than kOverFloor, in
// the time that passed and (on Linux; on win32 the count is too coarse:
// check/thread_time.h) in the processor time of the thread, and only when
// the same call (by its number in a fresh half's run) is that slow in every
// one of kTimedRuns runs. A busy machine delays a call without giving it
// processor time, and delays some call now and then, seldom the same one
// thrice; a module that computes too long at some calls does so there every
// time.
//
// Small blocks (time.small-blocks): what one call costs at block sizes 16,
// 32 and 64, at 44,100 and 48,000 Hz, against the time the block lasts,
// from the median of many calls, on the audio thread's CPU time where the
// leg has a fine clock for it (tools/validate/check/call_clock.h), so that
// load and parallel runs do not count; elsewhere on the wall clock, whose
// median leaves the preempted calls out. A call whose median cost exceeds
// the whole block's duration (kSmallBlockShare) cannot keep up even with
// the host's audio thread to itself. A sound module costs some
// microseconds per call at these sizes (the example gain module, under
// AddressSanitizer, about 1 % of a 16-sample block): the threshold leaves
// a margin of some hundred times, far more than a loaded machine takes
// from a thread's CPU time (caches, a shared core) or from a median of
// wall times.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <map>
#include <vector>

#include "support/probe/probe.h"
#include "tools/validate/check/call_clock.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/check/probe_check.h"
#include "tools/validate/check/thread_time.h"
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

double BlockMs(int32_t block, float rate) { return 1000.0 * block / static_cast<double>(rate); }

// The time of each process call of one fresh half's run, in milliseconds:
// the lesser of the time that passed and the thread's processor time (where
// that is fine enough: kThreadCpuTimeJudges).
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
        const double cpu0 = ThreadCpuMs();
        dsp->ProcessBlock(block);  // with what the half posts, at its stamps
        const double cpu = ThreadCpuMs() - cpu0;
        const double passed = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        ms.push_back(kThreadCpuTimeJudges ? std::min(passed, cpu) : passed);
    }
    dsp->Close();
    return ms;
}

void ProcessTime(const Rule&, CheckContext& ctx, Outcome& out) {
    double worst_ms = 0.0;
    const float rate = AnnouncedRate(ctx);
    std::vector<int32_t> timed(std::begin(kTimedBlocks), std::end(kTimedBlocks));
    if (!ctx.sweep.blocks.empty()) timed = ctx.sweep.blocks;
    for (int32_t block : timed) {
        const double limit = std::max(kOverFactor * BlockMs(block, rate), kOverFloorMs);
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
                     block, BlockMs(block, rate), static_cast<double>(rate), slow.size(), kTimedCalls, limit,
                     kTimedRuns, calls.c_str()));
    }
    if (!out.failed)
        out.Note(Fmt("the slowest of %d process calls took %.3f ms", kTimedRuns * static_cast<int>(timed.size() * kTimedCalls),
                     worst_ms));
}

constexpr int32_t kSmallBlocks[] = {16, 32, 64};
constexpr float kSmallRates[] = {44100.0f, 48000.0f};
constexpr double kSmallBlockShare = 1.0;
// Per size and rate: kSmallWarmUp calls untimed, then up to kSmallTimed
// timed ones; a module so slow that the timed calls have spent
// kSmallBudgetSeconds stops after kSmallLeast of them.
constexpr int kSmallWarmUp = 8;
constexpr int kSmallTimed = 1001;
constexpr int kSmallLeast = 15;
constexpr double kSmallBudgetSeconds = 0.1;

// The median time of the process calls of a fresh half opened at `rate`
// and `block`, in seconds; a negative answer when the half cannot be made.
double SmallBlockMedian(const CheckContext& ctx, const CallClock& clock, float rate, int32_t block, int* timed,
                        Outcome& out) {
    HostBox host(ctx.api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) {
        out.Fail("makeModule(0, MT_DSP) answers null");
        return -1.0;
    }
    host->set_recording(false);
    dsp->pin_count = ctx.dsp_pins;
    dsp->Dispatch(DSPOP_SET_SAMPLE_RATE, 0, 0, nullptr, rate);
    dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, block);
    for (size_t i = 0; i < ctx.pins.size(); ++i) {
        SEPinProperties p{};
        dsp->DescribePin(static_cast<int32_t>(i), &p);
    }
    dsp->Open();
    // More with --rounds over kDefaultRounds.
    const int most = kSmallTimed * (ctx.rounds <= kDefaultRounds ? kDefaultRounds : ctx.rounds) / kDefaultRounds;
    std::vector<double> seconds;
    seconds.reserve(static_cast<size_t>(most));
    double spent = 0.0;
    for (int k = 0; k < kSmallWarmUp + most; ++k) {
        const uint32_t now = dsp->sample_clock;
        const double t0 = clock.Now();
        dsp->Process();
        const double t = clock.Now() - t0;
        dsp->RunUntil(now + static_cast<uint32_t>(block) - 1);
        dsp->sample_clock = now + static_cast<uint32_t>(block);
        if (k < kSmallWarmUp) continue;
        seconds.push_back(t);
        spent += t;
        if (spent > kSmallBudgetSeconds && static_cast<int>(seconds.size()) >= kSmallLeast) break;
    }
    dsp->Close();
    *timed = static_cast<int>(seconds.size());
    std::nth_element(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2), seconds.end());
    return seconds[seconds.size() / 2];
}

void SmallBlocks(const Rule&, CheckContext& ctx, Outcome& out) {
    const CallClock clock = CallClock::Choose();
    double worst_share = 0.0;
    std::string worst;
    for (float rate : kSmallRates) {
        for (int32_t block : kSmallBlocks) {
            int timed = 0;
            const double median = SmallBlockMedian(ctx, clock, rate, block, &timed, out);
            if (median < 0.0) return;
            const double lasts = block / static_cast<double>(rate);
            const double share = median / lasts;
            const std::string at = Fmt("block size %d at %.0f Hz (%.3f ms): the median of %d process calls took "
                                       "%.4f ms",
                                       block, static_cast<double>(rate), 1000.0 * lasts, timed, 1000.0 * median);
            if (share > kSmallBlockShare) {
                out.Fail(Fmt("%s, %.1f times as long as the block lasts, on %s", at.c_str(), share, clock.name().c_str()));
                break;  // the larger blocks of this rate: the same fault, told once
            }
            if (share >= worst_share) {
                worst_share = share;
                worst = at;
            }
        }
    }
    if (!out.failed)
        out.Note(Fmt("on %s, the most a call took of its block: %.1f %% (%s)", clock.name().c_str(), 100.0 * worst_share,
                     worst.c_str()));
}

void Blocking(const Rule&, CheckContext& ctx, Outcome& out) {
    if (!ProbeWorks(out)) return;
    long total = 0, calls = 0;
    std::string first;
    for (int32_t block : SweptBlocks(ctx)) {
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
        return out.Fail(Fmt("%ld blocking calls (%s) in %ld process calls and their events; the first in %s", total,
                            seprobe::BlockingCallsSeen(), calls, first.c_str()));
    out.Note(Fmt("%ld process calls and their events, no blocking call", calls));
}

}  // namespace

std::vector<Rule> TimeRules() {
    return {
        {"time.blocking", Severity::Error,
         "Process calls and event deliveries make no blocking call (sleeps, waits, reads and writes of files, "
         "pipes and the console, files opened: tools/README.md lists the calls), as the probe counts them: 400 "
         "blocks, each after an event (every 100th a timed message), at block sizes 1 to 4096, with every event "
         "the half posts delivered at its stamp.",
         {"dsp.lifecycle"}, Blocking},
        {"time.process", Severity::Warning,
         "No process call takes far longer than its block lasts: 1,000 calls at block sizes 1 and 64 (48,000 Hz; "
         "or those of --blocks at the first of --rates), three runs of fresh halves; a call is far over when it "
         "takes more than 10 times its block and more than 10 ms (on Linux in time and in processor time) in every "
         "run.",
         {"dsp.lifecycle"}, ProcessTime},
        {"time.small-blocks", Severity::Warning,
         "At small blocks a process call keeps up with the time its block lasts: at block sizes 16, 32 and 64, "
         "44,100 and 48,000 Hz, the median cost of up to 1,001 calls of a fresh half (after 8 untimed ones; more with --rounds over "
         "100) is at most the block's duration, on the audio thread's CPU time where the leg has a fine clock for it (Linux), "
         "else on the wall clock (win32, where the thread's CPU time moves in ticks of 10 ms or more).",
         {"dsp.lifecycle"}, SmallBlocks},
    };
}

}  // namespace validator
