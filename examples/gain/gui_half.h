// GainGui: the GUI half of the example gain module. Its pins are all DSP
// pins, so it has nothing to show or keep; a host makes one all the same,
// and a module with GUI pins overrides OnStart and OnPinChanged here
// (docs/writing-a-module.md, section 3).
#ifndef EXAMPLES_GAIN_GUI_HALF_H
#define EXAMPLES_GAIN_GUI_HALF_H

#include "se_sdk2/SEGUI_base.h"

class GainGui : public SEGUI_base {
public:
    GainGui(SEHostCallback hostCallback, intptr_t hostValue) : SEGUI_base(hostCallback, hostValue) {}
};

#endif  // EXAMPLES_GAIN_GUI_HALF_H
