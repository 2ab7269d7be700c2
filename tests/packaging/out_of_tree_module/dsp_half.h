// SwitchDsp: the DSP half. It describes the one pin and, once open, answers
// every process call by telling the host that it is idle.
#ifndef TESTS_PACKAGING_OUT_OF_TREE_MODULE_DSP_HALF_H
#define TESTS_PACKAGING_OUT_OF_TREE_MODULE_DSP_HALF_H

#include "se_sdk2/SEModule_base.h"

class SwitchDsp : public SEModule_base {
public:
    SwitchDsp(SEHostCallback hostCallback, intptr_t hostValue) : SEModule_base(hostCallback, hostValue) {}

    void Open() override;
    bool DescribePin(int32_t index, SEPinProperties* properties) override;

    // The process operation: real-time code, so it allocates nothing, takes
    // no lock and makes no blocking call; noexcept, so it runs unguarded.
    intptr_t ProcessIdle() noexcept;
};

#endif  // TESTS_PACKAGING_OUT_OF_TREE_MODULE_DSP_HALF_H
