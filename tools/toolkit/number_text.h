// The numbers the commands' options take (seconds, a sample rate, a
// frequency, a block size, rounds, a timeout, a seed), read with one grammar,
// decimal only:
//   - a whole number: one or more digits ("0", "512", "007");
//   - a real number (seconds, a frequency): digits with at most one point and
//     one digit at least ("0.25", ".5", "5."), then an optional exponent, "e"
//     or "E" with an optional sign and digits ("1e-3", "2.5E+2").
//   - a time (process: --set PIN@TIME=VALUE, an automation file's rows):
//     a whole number of samples ("24000"), or a real number of seconds
//     followed by "s" ("0.5s", "2s", "1e-3s"), which is the sample nearest
//     to it at the sample rate (halves away from zero: 0.5 samples is
//     sample 1; 0.48 samples sample 0). No other unit is taken ("0.5", "500ms", "0.5 s").
// Nothing else is a number: every such option is unsigned, so a sign before
// the number is refused ("-1", "+1"), as are spaces anywhere (" 1", "1 ",
// "1 0"), hexadecimal ("0x10", "0x1p-7"), "inf" and "nan".
#ifndef TOOLS_TOOLKIT_NUMBER_TEXT_H
#define TOOLS_TOOLKIT_NUMBER_TEXT_H

#include <cstdint>
#include <string>

namespace toolkit {

// `text` as a whole number; false when it is not one or is above 2^64 - 1.
bool ReadWholeNumber(const std::string& text, uint64_t* value);
// `text` as a real number; false when it is not one or lies beyond the range
// of a double.
bool ReadRealNumber(const std::string& text, double* value);

// `text` as a time at the sample rate `rate`: the sample it names; false
// when it is not a time or the sample is beyond 2^63.
bool ReadSampleTime(const std::string& text, int rate, uint64_t* sample);

// An option's number, or a usage error that names the option and the text:
// "<option> <takes>, not '<text>'". `option` is the option as the command's
// messages name it ("process: --block"), `takes` what it takes ("takes
// samples from 1 to 65536"), stated with the bounds `low` and `high`. A text
// that is not a number of its kind, or one outside the bounds, is refused.
uint64_t WholeNumberOption(const std::string& option, const std::string& text, uint64_t low, uint64_t high,
                           const std::string& takes);
// Whether a real number's lower bound is itself taken (a timeout of 0) or
// not (a duration above 0).
enum class LowBound { Taken, Refused };
double RealNumberOption(const std::string& option, const std::string& text, double low, LowBound low_bound,
                        double high, const std::string& takes);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_NUMBER_TEXT_H
