/*
 * Keeps the DSP side idle: Open selects ProcessIdle before the base class builds the pins through
 * DescribePin, and each process call then sends the host one DH_IDLE.
 */
#include "polar/Module.h"

#include "polar/pins.h"

Module::Module(SEHostCallback hostCallback, intptr_t hostValue) : SEModule_base(hostCallback, hostValue) {}

Module::~Module() = default;

void Module::Open() {
    SelectProcessFunction(ProcessMember<Module, &Module::ProcessIdle>());
    SEModule_base::Open();
}

bool Module::DescribePin(int32_t index, SEPinProperties* properties) {
    // The refusal also ends the base class's loop, which asks for rising indices until one is
    // refused, here 7.
    if (index < 0 || index >= polar::kPinCount) return false;
    const polar::PinSpec& pin = polar::kPins[index];
    // Only these fields are written; the rest keep what the caller put there.
    properties->name = pin.name;
    properties->direction = pin.direction;
    properties->datatype = pin.datatype;
    properties->flags = IO_UI_COMMUNICATION;
    if (pin.valueText != nullptr) properties->valueText = pin.valueText;
    return true;
}

intptr_t Module::ProcessIdle() noexcept { return AskHost(DH_IDLE, 0, 0, nullptr, 0.0f); }
