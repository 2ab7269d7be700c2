// The polar module's pins, by index: declared by the DSP half, used by index
// by the GUI half.
#ifndef POLAR_PINS_H
#define POLAR_PINS_H

#include <cstdint>

#include "se_sdk2/se_abi.h"

namespace polar {

enum Pin : int32_t {
    kAngleMode = 0,   // input, enumeration "180,360"
    kX = 1,           // input
    kY = 2,           // input
    kDistanceOut = 3, // output
    kAngleOut = 4,    // output
    kDistanceIn = 5,  // input, written with the same value as kDistanceOut
    kAngleIn = 6,     // input, written with the same value as kAngleOut
};

struct PinSpec {
    const char* name;
    int32_t direction;
    int32_t datatype;
    const char* valueText;  // null: not written
};

constexpr int32_t kPinCount = 7;

inline constexpr PinSpec kPins[kPinCount] = {
    {"Angle Mode", DR_IN, DT_CHOICE, "180,360"},
    {"X", DR_IN, DT_REAL, nullptr},
    {"Y", DR_IN, DT_REAL, nullptr},
    {"Distance", DR_OUT, DT_REAL, nullptr},
    {"Angle", DR_OUT, DT_REAL, nullptr},
    {"Distance", DR_IN, DT_REAL, nullptr},
    {"Angle", DR_IN, DT_REAL, nullptr},
};

}  // namespace polar

#endif  // POLAR_PINS_H
