/*
 * Turns a pin index into the name a message shows, from the descriptions and texts in the context.
 * PinLabel takes a description index; DspPinLabel first maps a DSP index to its description. Both
 * check the index before Named reads the arrays, and answer "(not described)" otherwise.
 */
#include "tools/validate/check/pin_label.h"

#include "host/dsp_session.h"
#include "host/pin_naming.h"
#include "se_sdk2/se_abi.h"

namespace validator {

namespace {

// `description` must be valid in both ctx.pins and ctx.pin_texts. `kind` and `index` are what gets
// printed, so a DSP pin shows its DSP index, not its description's.
std::string Named(const CheckContext& ctx, size_t description, standin::PinIndex kind, int64_t index) {
    const SEPinProperties& p = ctx.pins[description];
    const UntrustedText& name = ctx.pin_texts[description].name;
    return standin::PinNamed(name.ok() ? name.text.c_str() : nullptr, p.direction, p.datatype, kind,
                             static_cast<int32_t>(index));
}

}  // namespace

std::string PinLabel(const CheckContext& ctx, int64_t description) {
    // The two arrays are read by the same index, so differing sizes count as not described.
    if (description < 0 || static_cast<size_t>(description) >= ctx.pins.size() ||
        ctx.pin_texts.size() != ctx.pins.size())
        return "pin " + std::to_string(description) + " (not described)";
    return Named(ctx, static_cast<size_t>(description), standin::PinIndex::Description, description);
}

std::string DspPinLabel(const CheckContext& ctx, int64_t dsp) {
    // The DSP pins bound to the descriptions as the framework binds them.
    if (dsp >= 0 && dsp < ctx.dsp_pins && ctx.pin_texts.size() == ctx.pins.size()) {
        const std::vector<standin::DspPin> pins = standin::MapDspPins(ctx.pins, ctx.dsp_pins);
        const int32_t d = pins[static_cast<size_t>(dsp)].description;
        if (d >= 0 && static_cast<size_t>(d) < ctx.pins.size())
            return Named(ctx, static_cast<size_t>(d), standin::PinIndex::Dsp, dsp);
    }
    return "DSP pin " + std::to_string(dsp) + " (not described)";
}

}  // namespace validator
