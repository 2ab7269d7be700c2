// The example gain module's GUI half (gui_half.h): the framework's defaults
// answer every notification.
#include "gui_half.h"
