/*
 * Open selects ProcessIdle as the process function before the base class opens, and DescribePin
 * fills in pin properties by index.
 */
#include "dsp_half.h"

#include "pins.h"

void SwitchDsp::Open() {
    SelectProcessFunction(ProcessMember<SwitchDsp, &SwitchDsp::ProcessIdle>());
    SEModule_base::Open();  // allocates and binds the pins
}

// For an index other than example::kMode, properties is left untouched.
bool SwitchDsp::DescribePin(int32_t index, SEPinProperties* properties) {
    switch (index) {
        case example::kMode:
            properties->name = "Mode";
            properties->direction = DR_IN;
            properties->datatype = DT_CHOICE;
            properties->valueText = example::kModeChoices;
            properties->flags = IO_UI_COMMUNICATION;  // a GUI pin
            return true;
        default:
            return false;  // no more pins
    }
}

// Returns AskHost's result unchanged; an exception escaping here would call std::terminate.
intptr_t SwitchDsp::ProcessIdle() noexcept { return AskHost(DH_IDLE, 0, 0, nullptr, 0.0f); }
