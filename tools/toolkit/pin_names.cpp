/*
 * Finds the pin a text names, and makes the labels by which messages name a pin. ResolveInputPin
 * looks a text of digits up as an index, whatever the pin's direction, and compares other text
 * exactly with the pin names. A text that selects nothing, or several inputs, ends in a usage
 * error, for which PinList can supply the input pins. The label methods leave the wording to
 * PinNamed and differ in the index they pass. The reference handed back points into the caller's
 * table, which must outlive it.
 */
#include "tools/toolkit/pin_names.h"

#include <charconv>
#include <system_error>
#include <vector>

#include "host/pin_naming.h"
#include "tools/toolkit/failure.h"

namespace toolkit {

namespace {

// An empty text is no index, and neither is "-1" or "+1": these are looked up as names.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string PinList(const PinTable& table, bool inputs_only) {
    std::string list;
    for (const PinInfo& pin : table.pins) {
        if (inputs_only && !pin.IsInput()) continue;
        if (!list.empty()) list += ", ";
        list += std::to_string(pin.index) + " \"" + pin.DisplayName() + "\"";
    }
    return list.empty() ? "none" : list;
}

}  // namespace

std::string PinLabel(const PinInfo& pin) {
    // A pin without a name is passed as null, which keeps it apart from a pin whose name is an
    // empty string.
    return standin::PinNamed(pin.has_name ? pin.name.c_str() : nullptr, pin.raw.direction, pin.raw.datatype,
                             standin::PinIndex::Description, pin.index);
}

std::string DspPinLabel(const PinInfo& pin, int32_t dsp) {
    return standin::PinNamed(pin.has_name ? pin.name.c_str() : nullptr, pin.raw.direction, pin.raw.datatype,
                             standin::PinIndex::Dsp, dsp);
}

const PinInfo& ResolveInputPin(const PinTable& table, const std::string& selector) {
    if (AllDigits(selector)) {
        int32_t index = -1;
        const char* end = selector.c_str() + selector.size();
        const auto read = std::from_chars(selector.c_str(), end, index);
        // Digits too large for 32 bits fail in from_chars and get the same error as an index past
        // the last pin. Leading zeros do no harm: "007" is pin 7.
        if (read.ec == std::errc() && read.ptr == end && index < static_cast<int32_t>(table.pins.size()))
            return table.pins[static_cast<size_t>(index)];
        throw UsageError("there is no pin with index " + (selector.size() > kQuoteLimit ? QuotedCut(selector) : selector) +
                         "; the module has " + std::to_string(table.pins.size()) + " pins");
    }
    std::vector<const PinInfo*> inputs;
    std::vector<const PinInfo*> others;
    for (const PinInfo& pin : table.pins) {
        // Nameless pins are skipped explicitly, because their name member is empty and would match
        // an empty selector.
        if (!pin.has_name || pin.name != selector) continue;
        (pin.IsInput() ? inputs : others).push_back(&pin);
    }
    // One input is enough to decide, even if outputs share the name.
    if (inputs.size() == 1) return *inputs[0];
    if (inputs.size() > 1) {
        std::string which;
        for (const PinInfo* pin : inputs) which += (which.empty() ? "" : " and ") + std::to_string(pin->index);
        throw UsageError("the pin name " + QuotedCut(selector) + " is ambiguous: input pins " + which +
                         " share it; give the index instead");
    }
    // No input matched, so an output of that name is worth mentioning: its index can still be
    // used.
    if (!others.empty())
        throw UsageError("no input pin is named " + QuotedCut(selector) + " (pin " + std::to_string(others[0]->index) +
                         " of that name is an output: give its index to set it); input pins: " +
                         PinList(table, true));
    throw UsageError("unknown pin " + QuotedCut(selector) + "; input pins: " + PinList(table, true));
}

}  // namespace toolkit
