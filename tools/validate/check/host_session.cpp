// Driving the halves as a host does.
#include "tools/validate/check/host_session.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "tools/validate/check/format.h"

namespace validator {

using standin::DspHalf;
using standin::GuiHalf;
using standin::Host;

// Cells only grow: one already there keeps its value and a larger array is not cut. The texts of
// the described pins are reset to empty on each call.
void SetUpGuiPins(GuiHalf* gui, const CheckContext& ctx) {
    const size_t n = ctx.pins.size();
    if (gui->cells.size() < n) gui->cells.resize(n, 0u);
    for (size_t i = 0; i < n; ++i) {
        gui->texts[static_cast<int32_t>(i)] = "";
        gui->wide_texts[static_cast<int32_t>(i)] = u"";
    }
}

// Float pins take kValues[(i + 3k) % 8]: pin 2 in scenario 1 lands on (2 + 3) % 8 = 5, which is
// -0.0f. As 3 and 8 share no factor, a pin meets all eight values in eight successive scenarios.
// Choices alternate between 0 and 1; pins of any other datatype get their index plus k as an
// integer.
void SetScenario(GuiHalf* gui, const CheckContext& ctx, int k) {
    static const float kValues[] = {3.0f, 4.0f, -1.5f, 0.0f, 250.0f, -0.0f, 1e-7f, -42.0f};
    constexpr size_t kValueCount = sizeof kValues / sizeof kValues[0];
    // Each scenario starts kScenarioStep values further along.
    constexpr size_t kScenarioStep = 3;
    for (size_t i = 0; i < ctx.pins.size(); ++i) {
        const SEPinProperties& p = ctx.pins[i];
        const int32_t at = static_cast<int32_t>(i);
        if (p.datatype == DT_CHOICE) gui->SetInt(at, k % 2);
        else if (p.datatype == DT_REAL)
            gui->SetFloat(at, kValues[(i + static_cast<size_t>(k) * kScenarioStep) % kValueCount]);
        else gui->SetInt(at, static_cast<int32_t>(i) + k);
    }
}

std::vector<int32_t> SweptBlocks(const CheckContext& ctx) {
    if (!ctx.sweep.blocks.empty()) return ctx.sweep.blocks;
    return std::vector<int32_t>(std::begin(kBlockSizes), std::end(kBlockSizes));
}

// Only the first of several rates counts here; a caller that wants the others has to go through
// ctx.sweep.rates itself.
float AnnouncedRate(const CheckContext& ctx) {
    return ctx.sweep.rates.empty() ? kSampleRate : static_cast<float>(ctx.sweep.rates.front());
}

// The empty case must return first, as minmax_element would give end iterators that cannot be
// dereferenced. The order of `blocks` does not matter: {256, 64, 1000} reads "block sizes 64 to
// 1000".
std::string BlockSizesText(const std::vector<int32_t>& blocks) {
    if (blocks.empty()) return "no block size";
    const auto [least, most] = std::minmax_element(blocks.begin(), blocks.end());
    if (*least == *most) return "block size " + std::to_string(*least);
    return "block sizes " + std::to_string(*least) + " to " + std::to_string(*most);
}

void OpenDsp(DspHalf* dsp, const CheckContext& ctx, int32_t block_size) {
    dsp->pin_count = ctx.dsp_pins;
    dsp->Dispatch(DSPOP_SET_SAMPLE_RATE, 0, 0, nullptr, AnnouncedRate(ctx));
    dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, block_size);
    // The answers are dropped, since the checks work from ctx.pins; the half merely sees the
    // description calls before its open. Zeroing p each time keeps one pin's answer from showing
    // through in the next.
    for (size_t i = 0; i < ctx.pins.size(); ++i) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        dsp->DescribePin(static_cast<int32_t>(i), &p);
    }
    dsp->Open();
}

// A half that makeModule does not give is left out and the session goes on with the other, so a
// caller that needs both must check for that itself.
void RunSession(Host& host, const CheckContext& ctx, int32_t block_size, int process_calls, bool with_gui) {
    DspHalf* dsp = host.MakeDsp();
    GuiHalf* gui = with_gui ? host.MakeGui() : nullptr;
    if (dsp != nullptr) OpenDsp(dsp, ctx, block_size);
    if (gui != nullptr) {
        SetUpGuiPins(gui, ctx);
        SetScenario(gui, ctx, 0);
        gui->Start(true);
        for (size_t i = 0; i < ctx.pins.size(); ++i) gui->PinChanged(static_cast<int32_t>(i));
    }
    // Events are stamped with the current sample clock, so they fall due at the first sample of
    // the block that follows. The status k % 3 runs through 0, 1, 2 and over again, the same for
    // every DSP pin in a round.
    for (int k = 0; dsp != nullptr && k < process_calls; ++k) {
        const uint32_t now = dsp->sample_clock;
        dsp->Deliver(SEEvent{now, EV_TIMED_MESSAGE, k, 2, 0, 0});
        for (int32_t pin = 0; pin < ctx.dsp_pins; ++pin) dsp->Deliver(SEEvent{now, EV_PIN_STATUS, k % 3, 0, pin, 0});
        dsp->ProcessBlock(block_size);
    }
    if (gui != nullptr) gui->Close();
    for (int k = 0; dsp != nullptr && k < kProcessCallsAfterGuiClose; ++k) dsp->ProcessBlock(block_size);
    if (dsp != nullptr) dsp->Close();
}

// The half is returned before GuiHalf::Start, so the caller can still change pin values before
// starting it.
standin::GuiHalf* FreshGui(HostBox& host, const CheckContext& ctx, Outcome& out) {
    standin::GuiHalf* gui = host->MakeGui();
    if (gui == nullptr) {
        out.Fail("makeModule(0, MT_GUI) answers null");
        return nullptr;
    }
    SetUpGuiPins(gui, ctx);
    SetScenario(gui, ctx, 0);
    return gui;
}

void FailOnSessionBreaches(const CheckContext& ctx, standin::BreachKind kind, Outcome& out) {
    // Runs 256 first, then 1. With 8 rounds and the 4 blocks after the GUI half's close, a session
    // with a DSP half makes 12 ProcessBlock calls.
    for (int32_t block : {kHostBlockSize, kBlockSizes[0]}) {
        HostBox host(ctx.api());
        SEModuleDescriptor descriptor{};
        host->GetModuleProperties(0, &descriptor);
        RunSession(*host, ctx, block, 8);
        for (const standin::Breach& b : host->breaches())
            if (b.kind == kind)
                out.Fail(Fmt("block size %d, %s half, call %llu: %s", block, standin::HalfTitle(b.half),
                             static_cast<unsigned long long>(b.seq), b.detail.c_str()));
        // Tests `out` as a whole, so a failure recorded before this call also stops it after the
        // first session.
        if (out.failed) return;
    }
}

}  // namespace validator
