#include "gui_half.h"

#include "pins.h"

void SwitchGui::OnStart(bool) { m_mode = PinAt(example::kMode).ReadInt(); }

// A notification: it allocates nothing, takes no lock and makes no blocking
// call, like the DSP half's real-time code. A host may send the next
// notification from inside the pin read: the guard takes it as done.
void SwitchGui::OnPinChanged(GuiPin& pin) {
    if (m_busy || pin.index != example::kMode) return;
    m_busy = true;
    m_mode = PinAt(example::kMode).ReadInt();
    m_busy = false;
}
