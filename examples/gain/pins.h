// The example gain module's pins, by index: the DSP half describes them in
// this order; a test or a host names them by these indices too.
#ifndef EXAMPLES_GAIN_PINS_H
#define EXAMPLES_GAIN_PINS_H

#include <cstdint>

namespace example_gain {

enum Pin : int32_t {
    kIn = 0,     // audio input (DT_FSAMPLE)
    kOut = 1,    // audio output (DT_FSAMPLE)
    kGain = 2,   // input, a float: the gain, smoothed on its way to the output
    kCurve = 3,  // input, a choice of kCurveChoices: how the gain maps to the level
};
constexpr int32_t kPinCount = 4;

// The choice list of kCurve: its labels, separated by commas, in value order
// (Linear is 0, Squared 1).
inline constexpr char kCurveChoices[] = "Linear,Squared";
enum Curve : int16_t { kLinear = 0, kSquared = 1 };

}  // namespace example_gain

#endif  // EXAMPLES_GAIN_PINS_H
