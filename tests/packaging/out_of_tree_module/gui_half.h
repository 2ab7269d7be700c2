// SwitchGui: the GUI half. It keeps the mode that the host last set.
#ifndef TESTS_PACKAGING_OUT_OF_TREE_MODULE_GUI_HALF_H
#define TESTS_PACKAGING_OUT_OF_TREE_MODULE_GUI_HALF_H

#include "se_sdk2/SEGUI_base.h"

class SwitchGui : public SEGUI_base {
public:
    SwitchGui(SEHostCallback hostCallback, intptr_t hostValue) : SEGUI_base(hostCallback, hostValue) {}

    void OnStart(bool flag) override;
    void OnPinChanged(GuiPin& pin) override;

    int32_t Mode() const { return m_mode; }

private:
    int32_t m_mode = 0;   // 0 Off, 1 On
    bool m_busy = false;  // inside OnPinChanged: a host may notify again from the pin read
};

#endif  // TESTS_PACKAGING_OUT_OF_TREE_MODULE_GUI_HALF_H
