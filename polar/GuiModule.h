// GuiModule: the polar module's GUI half. Whenever a pin changes it converts
// the point (X, Y) into distance and angle and writes them to pins 3 to 6.
#ifndef POLAR_GUIMODULE_H
#define POLAR_GUIMODULE_H

#include "se_sdk2/SEGUI_base.h"

class GuiModule : public SEGUI_base {
public:
    GuiModule(SEHostCallback hostCallback, intptr_t hostValue);
    ~GuiModule() override;

    void OnStart(bool flag) override;
    void OnPinChanged(GuiPin& pin) override;

    // The angle in degrees of the point (x, y) for an angle mode of 0
    // (-180..180) or 1 (0..360), rounded once to single precision.
    static float Angle(float x, float y, int16_t mode);
    // The distance of the point (x, y) from the origin, rounded once.
    static float Distance(float x, float y);

private:
    float m_x;
    float m_y;
    float m_angle;
    float m_distance;
    bool m_busy;
    int16_t m_last_changed;  // 0 the mode, 1 X, 2 Y
    int16_t m_angle_mode;    // 0: -180..180, 1: 0..360, other: angle kept
};

#endif  // POLAR_GUIMODULE_H
