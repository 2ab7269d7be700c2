// The identity of every check of the framework: the expression text, the
// framework source it belongs to and its stable line number, as a report
// carries them. The framework's check sites take them from here, and so does
// everything that recognises a report (tests, fuzz targets).
#ifndef SE_SDK2_SE_CHECK_IDS_H
#define SE_SDK2_SE_CHECK_IDS_H

#include "se_check.h"

namespace se {

// The framework sources that reports name.
inline constexpr char kModuleBaseSource[] = "se_sdk2/SEModule_base";
inline constexpr char kPinSource[] = "se_sdk2/SEPin";
inline constexpr char kGuiBaseSource[] = "se_sdk2/SEGUI_base";
inline constexpr char kEnumListSource[] = "se_sdk2/it_enum_list";

namespace check {

// SEModule_base: the description handed to the host breaks the patch-store rule.
inline constexpr CheckId kPatchStore{
    "(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || "
    "(((SEPinProperties*)ptr)->flags & IO_PRIVATE) != 0 || "
    "((SEPinProperties*)ptr)->direction == DR_OUT || "
    "( ( (SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0",
    kModuleBaseSource, 80};
// SEModule_base: the dispatcher rejects opcode 7, and opcode 10.
inline constexpr CheckId kRejectedOpcode7{"false", kModuleBaseSource, 99};
inline constexpr CheckId kRejectedOpcode10{"false", kModuleBaseSource, 119};
// SEModule_base: no storage for the pins DH_GET_PIN_COUNT asks for.
inline constexpr CheckId kPinStorage{"new SEPin[count] != 0", kModuleBaseSource, 140};
// SEModule_base: PinAt on a half without pins, or beyond them.
inline constexpr CheckId kPinsExist{"m_pins != 0", kModuleBaseSource, 150};
inline constexpr CheckId kPinIndex{"index >= 0 && index < PinCount()", kModuleBaseSource, 151};
// SEModule_base: an event delivered at another clock than its own.
inline constexpr CheckId kEventClock{"e->time_stamp == SampleClock()", kModuleBaseSource, 276};
// SEModule_base: an EV_MEMBER_CALL word that the half never handed out.
inline constexpr CheckId kMemberKnown{"FindMember(e->data) != 0", kModuleBaseSource, 300};
// SEModule_base: an event posted for a clock that has passed.
inline constexpr CheckId kPostClock{"p_time_stamp >= SampleClock()", kModuleBaseSource, 340};
// SEModule_base: a null member, or no slot left to remember a new one.
inline constexpr CheckId kMemberSlot{"member != 0 && m_member_count < kMemberSlots", kModuleBaseSource, 360};
// SEModule_base: an exception reached the DSP half's dispatcher or event entry.
inline constexpr CheckId kDspException{"no exception leaves the module", kModuleBaseSource, 0};

// SEPin: a timed value for a clock that has passed.
inline constexpr CheckId kSendClock{"sampleclock >= m_module->SampleClock()", kPinSource, 77};
// SEPin: a sample read of a pin that is no audio pin, or beyond the block.
inline constexpr CheckId kSampleType{"m_datatype == DT_FSAMPLE", kPinSource, 125};
inline constexpr CheckId kSamplePosition{"position < CurrentBlockSize()", kPinSource, 126};

// SEGUI_base: a host call of a GUI half without a host callback.
inline constexpr CheckId kGuiHostCallback{"seaudioMaster", kGuiBaseSource, 134};
// SEGUI_base: an exception reached the GUI half's dispatcher.
inline constexpr CheckId kGuiException{"no exception leaves the module", kGuiBaseSource, 0};

// it_enum_list: the current choice of a done cursor.
inline constexpr CheckId kChoiceNotDone{"!IsDone()", kEnumListSource, 21};
// it_enum_list: a range list without a comma between its bounds.
inline constexpr CheckId kRangeComma{"p != -1", kEnumListSource, 27};

}  // namespace check
}  // namespace se

#endif  // SE_SDK2_SE_CHECK_IDS_H
