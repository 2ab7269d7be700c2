// Opcodes that neither dispatcher knows, as the checks send them; checked at
// compile time against the opcode tables.
#ifndef TOOLS_VALIDATE_CHECK_UNKNOWN_OPCODES_H
#define TOOLS_VALIDATE_CHECK_UNKNOWN_OPCODES_H

#include <climits>
#include <cstddef>
#include <cstdint>

#include "se_sdk2/se_abi.h"

namespace validator {

inline constexpr int32_t kDspUnknownOpcodes[] = {4, 5, 9, 11, 14, 15, 16, 20, 32, 63, 64, -1, -2, INT_MIN, INT_MAX};
inline constexpr int32_t kGuiUnknownOpcodes[] = {13, 14, 15, 20, 32, 63, 64, -1, -2, INT_MIN, INT_MAX};
inline constexpr uint32_t kDspUnknownCount = sizeof kDspUnknownOpcodes / sizeof kDspUnknownOpcodes[0];
inline constexpr uint32_t kGuiUnknownCount = sizeof kGuiUnknownOpcodes / sizeof kGuiUnknownOpcodes[0];

// True when no row of the table has `op` for a call by the host (and it is
// none of the DSP half's rejected opcodes either).
constexpr bool UnknownToDsp(int32_t op) {
    return SEDspOpcodeName(SE_BY_HOST, op) == nullptr && op != DSPOP_REJECTED_7 && op != DSPOP_REJECTED_10;
}
constexpr bool UnknownToGui(int32_t op) { return SEGuiOpcodeName(SE_BY_HOST, op) == nullptr; }
template <size_t N>
constexpr bool AllUnknown(const int32_t (&ops)[N], bool (*unknown)(int32_t)) {
    for (int32_t op : ops)
        if (!unknown(op)) return false;
    return true;
}
static_assert(AllUnknown(kDspUnknownOpcodes, UnknownToDsp), "an opcode of the DSP table is among the unknown ones");
static_assert(AllUnknown(kGuiUnknownOpcodes, UnknownToGui), "an opcode of the GUI table is among the unknown ones");

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_UNKNOWN_OPCODES_H
