// How every message names a pin (the host stand-in's, the tools', the
// validator's): by the name the module gave it, then what it is and its
// index, so that an author finds the pin they wrote:
//   "Out L" (audio output, DSP pin 2)    by its DSP index
//   "Gain" (input, pin 2)                by its description index
//   pin 4 (output, no name)              a pin described without a name
// The DSP index counts the DSP pins only (GUI pins skipped: the DSP half's
// PinAt), the description index every description (the GUI half's PinAt).
#ifndef HOST_PIN_NAMING_H
#define HOST_PIN_NAMING_H

#include <cstdint>
#include <string>

namespace standin {

enum class PinIndex { Description, Dsp };

// `name` may be null or empty (no name); a name's control bytes are shown
// as \xNN and a long name is cut at kPinNameShown bytes ("...").
inline constexpr size_t kPinNameShown = 64;
std::string PinNamed(const char* name, int32_t direction, int32_t datatype, PinIndex kind, int32_t index);

}  // namespace standin

#endif  // HOST_PIN_NAMING_H
