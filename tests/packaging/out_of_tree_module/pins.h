// The module's pins, by index: the DSP half describes them, the GUI half
// uses them by the same index.
#ifndef TESTS_PACKAGING_OUT_OF_TREE_MODULE_PINS_H
#define TESTS_PACKAGING_OUT_OF_TREE_MODULE_PINS_H

#include <cstdint>

namespace example {

enum Pin : int32_t {
    kMode = 0,  // input, a choice of "Off,On"
};
constexpr int32_t kPinCount = 1;

// The choice list of kMode: its labels, separated by commas, in value order.
inline constexpr char kModeChoices[] = "Off,On";

}  // namespace example

#endif  // TESTS_PACKAGING_OUT_OF_TREE_MODULE_PINS_H
