// A pin of the module under check named for a verdict's message, as every
// message names pins (host/pin_naming.h): its name as described (from the
// walk's texts), what it is and its index.
#ifndef TOOLS_VALIDATE_CHECK_PIN_LABEL_H
#define TOOLS_VALIDATE_CHECK_PIN_LABEL_H

#include <cstdint>
#include <string>

#include "tools/validate/check/check_context.h"

namespace validator {

// By description index: "\"X\" (input, pin 1)"; an index the walk did not
// describe is "pin N (not described)".
std::string PinLabel(const CheckContext& ctx, int64_t description);
// By DSP index (the descriptions that get a DSP pin, in order):
// "\"Out L\" (audio output, DSP pin 2)".
std::string DspPinLabel(const CheckContext& ctx, int64_t dsp);

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_PIN_LABEL_H
