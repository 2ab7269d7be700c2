// GainDsp: the DSP half of the example gain module. Out = In * level, per
// sample, where the level follows the target that the Gain and Curve pins
// set (Linear: the gain; Squared: the gain times itself) through a one-pole
// smoother, so that a change of the gain makes no click:
//
//     level += (target - level) * coefficient     (every sample)
//
// with coefficient = 1 / (kSmoothingSeconds * sample rate): the level covers
// about 63% of the way to a new target in kSmoothingSeconds, whatever the
// rate. At open the level starts at 0, so the output fades in.
//
// The process member takes the part of the block to do (buffer offset and
// sample count): the host delivers each event (a new gain) at its sample
// and then asks for the rest, so the output does not depend on how the host
// cuts the signal into blocks.
#ifndef EXAMPLES_GAIN_DSP_HALF_H
#define EXAMPLES_GAIN_DSP_HALF_H

#include <cstdint>

#include "se_sdk2/SEModule_base.h"

class GainDsp : public SEModule_base {
public:
    // The smoother's time constant.
    static constexpr float kSmoothingSeconds = 0.005f;

    GainDsp(SEHostCallback hostCallback, intptr_t hostValue) : SEModule_base(hostCallback, hostValue) {}

    bool DescribePin(int32_t index, SEPinProperties* properties) override;
    void Open() override;
    void OnPinUpdate(SEPin* pin) override;

    // The process operation: real-time code, so it allocates nothing, takes
    // no lock and makes no blocking call; noexcept, so it runs unguarded.
    intptr_t Process(int32_t offset, int32_t count) noexcept;

private:
    // The level the smoother goes to, from the two pins' variables.
    float Target() const;

    // The pins' variables: the host writes a new value here, then tells the
    // half with a pin status (OnPinUpdate).
    float m_gain = 1.0f;
    int16_t m_curve = 0;  // a DT_CHOICE variable has 16 bits

    // Set in Open: the audio buffers (one block each, from the host) and the
    // smoother's coefficient; the smoother's state.
    const float* m_in = nullptr;
    float* m_out = nullptr;
    float m_coefficient = 1.0f;
    float m_target = 0.0f;
    float m_level = 0.0f;
};

#endif  // EXAMPLES_GAIN_DSP_HALF_H
