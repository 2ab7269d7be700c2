// The signals the process command generates when no input file is given:
// sine:FREQ and white noise at half of full scale, an impulse of 1 at the
// first sample, silence; each the same samples every run.
#ifndef TOOLS_SEM_HOST_PROCESS_SIGNAL_GENERATOR_H
#define TOOLS_SEM_HOST_PROCESS_SIGNAL_GENERATOR_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace toolkit {

class SignalGenerator {
public:
    // `signal` ("sine:FREQ", "noise", "impulse", "silence") at the sample
    // rate `rate`; FREQ is a real number (tools/toolkit/number_text.h) above
    // 0 up to half the rate. Any other text is a usage error that names
    // `option` as the messages do ("process: --signal") and the text.
    SignalGenerator(const std::string& option, const std::string& signal, int rate);

    // The signal as given ("sine:440").
    const std::string& signal() const { return signal_; }
    // The next `n` samples.
    void Fill(float* out, size_t n);

private:
    enum Kind { Sine, Noise, Impulse, Silence };
    static constexpr double kLevel = 0.5;  // sine and noise peak at half of full scale
    std::string signal_;
    int rate_;
    Kind kind_ = Silence;
    double frequency_ = 0;
    uint64_t at_ = 0;
    uint32_t noise_ = 0x9E3779B9u;
};

// Half of the sample rate `rate` in Hz, exactly: "22050", "0.5".
std::string HalfRateText(int rate);

}  // namespace toolkit

#endif  // TOOLS_SEM_HOST_PROCESS_SIGNAL_GENERATOR_H
