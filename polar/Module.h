// Module: the polar module's DSP half. It declares the seven pins and, once
// open, answers every process call by telling the host that it is idle.
#ifndef POLAR_MODULE_H
#define POLAR_MODULE_H

#include "se_sdk2/SEModule_base.h"

class Module : public SEModule_base {
public:
    Module(SEHostCallback hostCallback, intptr_t hostValue);
    ~Module() override;

    void Open() override;
    bool DescribePin(int32_t index, SEPinProperties* properties) override;

    // The process operation: one DH_IDLE, answering the host's answer. It
    // throws nothing (the host callback is a C function), so the process
    // entry calls it without an exception guard.
    intptr_t ProcessIdle() noexcept;
};

#endif  // POLAR_MODULE_H
