/*
 * Turns a point given by two input pins into polar form each time a pin changes. OnStart loads the
 * mode and the coordinates without writing anything; OnPinChanged then reads the changed pin,
 * computes the angle, refreshes the coordinates, computes the distance and writes both results.
 * The last changed pin is remembered between calls, because it decides which coordinates are read
 * again.
 */
#include "polar/GuiModule.h"

#include <cmath>

#include "polar/pins.h"

namespace {

// The divisor is pi in single precision (0x40490FDB), not the double pi.
constexpr float kPi = 3.14159274f;
constexpr float kHalfTurn = 180.0f;
constexpr float kTurn = 360.0f;

}  // namespace

GuiModule::GuiModule(SEHostCallback hostCallback, intptr_t hostValue)
    : SEGUI_base(hostCallback, hostValue),
      m_x(0.0f),
      m_y(0.0f),
      m_angle(0.0f),
      m_distance(0.0f),
      m_busy(false),
      m_last_changed(polar::kX),
      m_angle_mode(0) {}

GuiModule::~GuiModule() = default;

void GuiModule::OnStart(bool) {
    m_angle_mode = static_cast<int16_t>(PinAt(polar::kAngleMode).ReadInt());
    m_x = PinAt(polar::kX).ReadFloat();
    m_y = PinAt(polar::kY).ReadFloat();
}

float GuiModule::Angle(float x, float y, int16_t mode) {
    const double radians = std::atan2(static_cast<double>(y), static_cast<double>(x));
    float angle = static_cast<float>(radians * static_cast<double>(kHalfTurn) / static_cast<double>(kPi));
    // Only negative angles are shifted: the point (0, -1) gives -90, which mode 1 turns into 270.
    if (mode == 1 && angle < 0.0f) angle = static_cast<float>(angle + kTurn);
    return angle;
}

float GuiModule::Distance(float x, float y) {
    // Squaring in double avoids overflow: for 3e20 and 4e20 the squares exceed the float range,
    // yet the result 5e20 fits.
    const double dx = x;
    const double dy = y;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

void GuiModule::OnPinChanged(GuiPin& pin) {
    // The flag stays set until the last write is done, so a notification the writes below cause
    // cannot start another round.
    if (m_busy) return;  // a notification from inside our own host calls
    m_busy = true;

    switch (pin.index) {
        case polar::kX:
            m_x = PinAt(polar::kX).ReadFloat();
            m_last_changed = polar::kX;
            break;
        case polar::kY:
            m_y = PinAt(polar::kY).ReadFloat();
            m_last_changed = polar::kY;
            break;
        case polar::kAngleMode:
            m_angle_mode = static_cast<int16_t>(PinAt(polar::kAngleMode).ReadInt());
            m_last_changed = polar::kAngleMode;
            break;
        default:
            break;
    }

    // The angle uses the coordinates as stored now, before the re-read.
    if (m_angle_mode == 0 || m_angle_mode == 1) m_angle = Angle(m_x, m_y, m_angle_mode);

    // A coordinate just read above is not read twice. A change of any other pin leaves
    // m_last_changed alone and so repeats the previous choice.
    switch (m_last_changed) {
        case polar::kX:
            m_y = PinAt(polar::kY).ReadFloat();
            break;
        case polar::kY:
            m_x = PinAt(polar::kX).ReadFloat();
            break;
        default:
            m_x = PinAt(polar::kX).ReadFloat();
            m_y = PinAt(polar::kY).ReadFloat();
            break;
    }

    m_distance = Distance(m_x, m_y);

    PinAt(polar::kDistanceOut).WriteFloat(m_distance);
    PinAt(polar::kAngleOut).WriteFloat(m_angle);
    PinAt(polar::kDistanceIn).WriteFloat(m_distance);
    PinAt(polar::kAngleIn).WriteFloat(m_angle);

    m_busy = false;
}
