// Group state: the state the whole host process shares (the working
// directory, the file mode mask, the locale, the signal mask, the
// environment: check/process_state.h), which a module must leave as it
// found it while it is loaded: the host and every other module rely on it.
// The rule compares the state just before the file was loaded with the
// state now, then drives two sessions of both halves and reads the state
// after each step; a step that changed it is named with each change, and
// the state is put back.
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/check/process_state.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

using standin::DspHalf;
using standin::GuiHalf;

// The process calls of one step: the state is read between steps, never
// between the calls of a block of them.
constexpr int kCallsPerStep = 64;
constexpr int kProcessSteps = 4;

// Reads the state around each step; keeps the first step that changed it.
struct StateWatch {
    ProcessState before = ReadProcessState();
    int steps = 0, changed_steps = 0;
    std::string first;
    template <class Step>
    void Run(const std::string& what, Step step) {
        step();
        ++steps;
        const ProcessState after = ReadProcessState();
        const std::vector<std::string> changes = ProcessStateChanges(before, after);
        if (changes.empty()) return;
        if (changed_steps++ == 0) {
            first = "after " + what + ": " + changes[0];
            for (size_t i = 1; i < changes.size(); ++i) first += "; " + changes[i];
        }
        RestoreProcessState(before);
        before = ReadProcessState();
    }
};

void ProcessWide(const Rule&, CheckContext& ctx, Outcome& out) {
    StateWatch watch;
    watch.before = ctx.state_before_load;
    watch.Run("loading the file (static constructors, DllMain; with --in-process the rules run before)", [] {});
    for (int32_t block : {kHostBlockSize, kBlockSizes[0]}) {
        HostBox host(ctx.api());
        DspHalf* dsp = nullptr;
        GuiHalf* gui = nullptr;
        watch.Run("makeModule(0, MT_DSP)", [&] { dsp = host->MakeDsp(); });
        watch.Run("makeModule(0, MT_GUI)", [&] { gui = host->MakeGui(); });
        if (dsp == nullptr || gui == nullptr) return out.Fail("makeModule(0, MT_DSP or MT_GUI) answers null");
        watch.Run(Fmt("DSPOP_OPEN (block size %d)", block), [&] { OpenDsp(dsp, ctx, block); });
        watch.Run("GUIOP_START and the pin notifications", [&] {
            SetUpGuiPins(gui, ctx);
            SetScenario(gui, ctx, 1);
            gui->Start(true);
            for (size_t i = 0; i < ctx.pins.size(); ++i) gui->PinChanged(static_cast<int32_t>(i));
        });
        for (int step = 0; step < kProcessSteps; ++step)
            watch.Run(Fmt("process calls %d to %d (block size %d) and their events", step * kCallsPerStep + 1,
                          (step + 1) * kCallsPerStep, block),
                      [&] {
                          for (int k = 0; k < kCallsPerStep; ++k) {
                              // A timed message a step (a module may answer each
                              // for ever), and what the half posts at its stamps.
                              if (k == 0) dsp->Deliver(SEEvent{dsp->sample_clock, EV_TIMED_MESSAGE, k, 1, 0, 0});
                              dsp->ProcessBlock(block);
                          }
                          if (host->log().size() > kMaxLogKept) host->ClearLog();
                      });
        watch.Run("GUIOP_CLOSE", [&] { gui->Close(); });
        watch.Run("DSPOP_CLOSE", [&] { dsp->Close(); });
    }
    if (watch.changed_steps > 0)
        return out.Fail(Fmt("%d of %d steps changed the state the process shares; the first %s", watch.changed_steps,
                            watch.steps, watch.first.c_str()));
    out.Note(Fmt("%d steps of two sessions, the working directory, file mode mask, locale, signal mask and %zu "
                 "environment variables kept",
                 watch.steps, watch.before.environment.size()));
}

}  // namespace

std::vector<Rule> ProcessStateRules() {
    return {
        {"state.process-wide", Severity::Error,
         "Module code leaves the state the whole host process shares as it found it: the working directory, the "
         "file mode mask (umask), the locale (setlocale; on Linux also the calling thread's, uselocale), the "
         "calling thread's signal mask (Linux) and the environment, read just before the file is loaded and after "
         "each step: the loading, then two sessions of both halves (a make, an open, the GUI half's start, 64 "
         "process calls, a close).",
         {"dsp.lifecycle", "gui.pin-change"}, ProcessWide, Setup::PinTable},
    };
}

}  // namespace validator
