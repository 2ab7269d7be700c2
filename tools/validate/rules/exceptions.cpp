// Group exceptions: no C++ exception leaves module code. Every entry is
// driven once in the host's order; an exception that comes out of one is
// named with its type and message. (A module with its own C++ runtime, as
// on win32, cannot throw across its boundary: its runtime ends the process
// and prints the exception, which the validator reads from the child's
// output.)
#include <cstring>
#include <functional>

#include "tools/toolkit/pin_table.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/current_exception.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

using standin::DspHalf;
using standin::GuiHalf;

void Entries(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    // Runs one step; after an exception the halves are in no known state and
    // the host is left as it is.
    auto step = [&](const char* what, const std::function<void()>& f) {
        if (out.failed) return;
        try {
            f();
        } catch (const standin::EventLivelock&) {
            throw;  // the host's own stop, not the module's exception (rule_runner.cpp)
        } catch (...) {
            out.Fail(CurrentException() + " left the module in " + what);
            host.abandoned = true;
        }
    };
    SEModuleDescriptor d;
    for (int32_t index : {0, 1}) {
        std::memset(&d, 0, sizeof d);
        step(index == 0 ? "getModuleProperties(0)" : "getModuleProperties(1)",
             [&] { host->GetModuleProperties(index, &d); });
    }
    DspHalf* dsp = nullptr;
    step("makeModule(0, MT_DSP)", [&] { dsp = host->MakeDsp(); });
    if (dsp != nullptr && dsp->record()->dispatcher != nullptr) {
        step("DSPOP_DESCRIBE_PIN", [&] {
            toolkit::WalkDescriptions(*dsp, kMaxDescriptions, [dsp](int32_t, const SEPinProperties& p) {
                if (SEGetsDspPin(p.flags)) ++dsp->pin_count;
            });
        });
        step("DSPOP_SET_SAMPLE_RATE", [&] { dsp->Dispatch(DSPOP_SET_SAMPLE_RATE, 0, 0, nullptr, AnnouncedRate(ctx)); });
        step("DSPOP_SET_BLOCK_SIZE", [&] { dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, kHostBlockSize); });
        step("DSPOP_OPEN", [&] { dsp->Open(); });
        if (dsp->record()->process != nullptr && dsp->record()->event != nullptr) {
            for (int block = 0; block < 4 && !out.failed; ++block) {
                if (block > 0)
                    step("the event entry", [&] {
                        dsp->Deliver(SEEvent{dsp->sample_clock, EV_TIMED_MESSAGE, 1, 2, 0, 0});
                        for (int32_t pin = 0; pin < dsp->pin_count; ++pin)
                            dsp->Deliver(SEEvent{dsp->sample_clock, EV_PIN_STATUS, 1, 0, pin, 0});
                    });
                // The block, with the events the half posts delivered at their stamps.
                step("the process entry", [&] { dsp->ProcessBlock(kHostBlockSize); });
            }
        }
        step("DSPOP_CLOSE", [&] { dsp->Close(); });
        step("DSPOP_DESCRIBE_PIN", [&] { ctx.ReadPins(); });
    } else if (dsp != nullptr) {
        host.abandoned = true;
    }
    GuiHalf* gui = nullptr;
    step("makeModule(0, MT_GUI)", [&] { gui = host->MakeGui(); });
    if (gui != nullptr && gui->record()->dispatcher != nullptr) {
        SetUpGuiPins(gui, ctx);
        SetScenario(gui, ctx, 0);
        step("GUIOP_START", [&] { gui->Start(true); });
        for (size_t i = 0; i < ctx.pins.size() && !out.failed; ++i)
            step("GUIOP_PIN_CHANGED", [&] { gui->PinChanged(static_cast<int32_t>(i)); });
        step("GUIOP_CLOSE", [&] { gui->Close(); });
    } else if (gui != nullptr) {
        host.abandoned = true;
    }
}

}  // namespace

std::vector<Rule> ExceptionRules() {
    return {
        {"exceptions.entries", Severity::Error,
         "No C++ exception leaves a module entry: the exports, both dispatchers, the process and the event entry, "
         "driven once in the host's order.",
         {}, Entries, Setup::Library, /*watches_only=*/true},
    };
}

}  // namespace validator
