/*
 * Turns the text of a signal into a kind once, in the constructor, and then makes samples on
 * demand. Fill carries on from the position and noise state the last call left, so the signal does
 * not depend on how it is cut into calls; starting over takes a new object.
 */
#include "tools/sem-host/process/signal_generator.h"

#include <cmath>

#include "tools/toolkit/failure.h"
#include "tools/toolkit/number_text.h"

namespace toolkit {

namespace {

constexpr char kSinePrefix[] = "sine:";

}  // namespace

// Integer division drops the half of an odd rate, so it is put back as text: 11025 gives "5512.5".
std::string HalfRateText(int rate) { return std::to_string(rate / 2) + (rate % 2 != 0 ? ".5" : ""); }

SignalGenerator::SignalGenerator(const std::string& option, const std::string& signal, int rate)
    : signal_(signal), rate_(rate) {
    if (signal == "noise") {
        kind_ = Noise;
    } else if (signal == "impulse") {
        kind_ = Impulse;
    } else if (signal == "silence") {
        kind_ = Silence;
    } else if (signal.rfind(kSinePrefix, 0) == 0) {
        kind_ = Sine;
        // sizeof counts the terminating NUL, so one is taken off: "sine:440" is cut after 5
        // characters, leaving "440".
        frequency_ = RealNumberOption(option + " " + kSinePrefix + "FREQ", signal.substr(sizeof kSinePrefix - 1), 0,
                                      LowBound::Refused, rate / 2.0,
                                      "takes a frequency above 0 up to half the rate (" + HalfRateText(rate) +
                                          " Hz at --rate " + std::to_string(rate) + ")");
    } else {
        throw UsageError(option + " takes sine:FREQ, noise, impulse or silence, not " + QuotedCut(signal));
    }
}

void SignalGenerator::Fill(float* out, size_t n) {
    for (size_t k = 0; k < n; ++k, ++at_) {
        switch (kind_) {
            case Sine:
                // The phase comes from the absolute position, so rounding errors do not add up
                // over a long signal.
                out[k] = static_cast<float>(
                    kLevel * std::sin(2.0 * 3.141592653589793 * frequency_ * static_cast<double>(at_) / rate_));
                break;
            case Noise:
                // A xorshift step: a state that is not zero never becomes zero, so the nonzero
                // start value keeps the noise going.
                noise_ ^= noise_ << 13;
                noise_ ^= noise_ >> 17;
                noise_ ^= noise_ << 5;
                // The top 24 bits divided by 2^23, less 1, lie from -1 up to but not including 1;
                // kLevel halves that.
                out[k] = static_cast<float>(kLevel * (static_cast<double>(noise_ >> 8) / 8388608.0 - 1.0));
                break;
            case Impulse:
                out[k] = at_ == 0 ? 1.0f : 0.0f;
                break;
            default:
                out[k] = 0.0f;
        }
    }
}

}  // namespace toolkit
