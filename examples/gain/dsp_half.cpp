// The example gain module's DSP half (dsp_half.h): its pins, its open and
// its process operation.
#include "dsp_half.h"

#include "pins.h"
#include "se_sdk2/SEPin.h"

using namespace example_gain;

// One description per pin, from 0 without gaps; false past the last. The
// texts are constants: the host keeps their addresses.
bool GainDsp::DescribePin(int32_t index, SEPinProperties* properties) {
    switch (index) {
        case kIn:
            properties->name = "In";
            properties->direction = DR_IN;
            properties->datatype = DT_FSAMPLE;  // audio: the host lends a buffer of one block
            return true;
        case kOut:
            properties->name = "Out";
            properties->direction = DR_OUT;
            properties->datatype = DT_FSAMPLE;
            return true;
        case kGain:
            properties->name = "Gain";
            properties->direction = DR_IN;
            properties->datatype = DT_REAL;
            properties->variable = &m_gain;  // the host writes the value here
            return true;
        case kCurve:
            properties->name = "Curve";
            properties->direction = DR_IN;
            properties->datatype = DT_CHOICE;
            properties->valueText = kCurveChoices;
            properties->variable = &m_curve;
            return true;
        default:
            return false;  // no more pins
    }
}

// Called once the host has set the sample rate and the block size: the place
// to take buffers and allocate, never in Process.
void GainDsp::Open() {
    SelectProcessFunction(ProcessMember<GainDsp, &GainDsp::Process>());
    SEModule_base::Open();  // allocates the pins and binds them to the descriptions
    // An audio pin's value is the address of the host's buffer for it.
    m_in = PinCount() > kIn ? *static_cast<float* const*>(PinAt(kIn)->ValuePtr()) : nullptr;
    m_out = PinCount() > kOut ? *static_cast<float* const*>(PinAt(kOut)->ValuePtr()) : nullptr;
    const float samples = kSmoothingSeconds * CurrentSampleRate();
    m_coefficient = samples > 1.0f ? 1.0f / samples : 1.0f;
    m_target = Target();
    m_level = 0.0f;  // fade in from silence
}

// A pin received a status: the host has written its variable.
void GainDsp::OnPinUpdate(SEPin* pin) {
    if (pin->Index() == kGain || pin->Index() == kCurve) m_target = Target();
}

float GainDsp::Target() const { return m_curve == kSquared ? m_gain * m_gain : m_gain; }

intptr_t GainDsp::Process(int32_t offset, int32_t count) noexcept {
    if (m_in == nullptr || m_out == nullptr) return 0;
    const float* in = m_in + offset;
    float* out = m_out + offset;
    // In locals: a store to the output buffer cannot change them, so the
    // compiler keeps them in registers.
    const float target = m_target, coefficient = m_coefficient;
    float level = m_level;
    for (int32_t k = 0; k < count; ++k) {
        level += (target - level) * coefficient;
        out[k] = in[k] * level;
    }
    m_level = level;
    return 0;
}
