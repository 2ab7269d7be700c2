// How pins are named: by the user (--set PIN=VALUE, the columns of a --csv
// header) and in messages.
//
// A PIN text is
//   - all decimal digits: the pin with that index, whatever its direction;
//   - anything else: a name, matched exactly. It selects the input pin of
//     that name. The polar module has two pins named "Distance" (3 out, 5 in)
//     and two named "Angle" (4 out, 6 in): "Distance" is pin 5 and "Angle"
//     pin 6; the outputs 3 and 4 are set by index only. A name that no input
//     has, or that several inputs share, is an error that lists the pins.
#ifndef TOOLS_TOOLKIT_PIN_NAMES_H
#define TOOLS_TOOLKIT_PIN_NAMES_H

#include <string>

#include "tools/toolkit/pin_table.h"

namespace toolkit {

// The pin a PIN text names for setting; a usage error when it names none.
const PinInfo& ResolveInputPin(const PinTable& table, const std::string& selector);

// The pin for messages, by its description index: "\"X\" (input, pin 1)"
// (host/pin_naming.h).
std::string PinLabel(const PinInfo& pin);
// The pin for messages, by its DSP index `dsp`: "\"Out\" (audio output, DSP pin 1)".
std::string DspPinLabel(const PinInfo& pin, int32_t dsp);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_PIN_NAMES_H
