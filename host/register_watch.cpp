// The watched call's record (host/register_watch.h): which area is this
// thread's innermost, and what a call changed.
#include "host/register_watch.h"

#include <cstddef>

#include "host/hex.h"
#include "host/this_thread.h"

#if SEHOST_WATCHES_REGISTERS

// The offsets register_watch_x86.S writes at.
#if defined(__i386__)
static_assert(offsetof(sehost_register_area, at_call) == 20 && offsetof(sehost_register_area, after) == 40 &&
              offsetof(sehost_register_area, flags_after) == 60);
#else
// Seven registers of 8 bytes make each array 56 bytes, so the flags follow at 3 * 56 = 168.
static_assert(offsetof(sehost_register_area, at_call) == 56 && offsetof(sehost_register_area, after) == 112 &&
              offsetof(sehost_register_area, flags_after) == 168 && offsetof(sehost_register_area, float_bits) == 176);
#endif

namespace standin::detail {
SEHOST_TLS_EARLY SEHOST_TLS PerThread<sehost_register_area*> t_area{};
}  // namespace standin::detail

extern "C" SEHOST_INTERNAL sehost_register_area* SE_CDECL sehost_register_area_now(void) {
    return standin::detail::t_area;
}

namespace standin {

namespace {

#if defined(__i386__)
const char* const kNames[SEHOST_KEPT_REGISTERS] = {"ebx", "esi", "edi", "ebp", "esp"};
#else
// In the order of the words in at_call and after; the stack pointer must stay last, where
// kStackPointer looks for it.
const char* const kNames[SEHOST_KEPT_REGISTERS] = {"rbx", "rbp", "r12", "r13", "r14", "r15", "rsp"};
#endif
constexpr int kStackPointer = SEHOST_KEPT_REGISTERS - 1;
using detail::kDirectionFlag;

}  // namespace

std::string RegisterWatch::Changed() const {
    std::string out;
    // The constructor leaves the register words unset, so before the return there is nothing to
    // compare.
    if (!returned) return out;
    auto add = [&out](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
    for (int i = 0; i < kStackPointer; ++i)
        if (area.after[i] != area.at_call[i])
            add(std::string(kNames[i]) + " " + Hex(area.at_call[i]) + " -> " + Hex(area.after[i]));
    if (area.after[kStackPointer] != area.at_call[kStackPointer]) {
        // The unsigned difference wraps and the cast gives it a sign: 0x1000 at the call and
        // 0x0FF8 after is -8, told as 8 bytes lower; 0x1008 after is 8 bytes higher, as when an
        // x86 callee removes two word-sized arguments itself.
        const intptr_t moved = static_cast<intptr_t>(area.after[kStackPointer] - area.at_call[kStackPointer]);
        add("the stack pointer " + std::to_string(moved < 0 ? -moved : moved) + " bytes " +
            (moved < 0 ? "lower" : "higher") + " (" + kNames[kStackPointer] + " " + Hex(area.at_call[kStackPointer]) +
            " -> " + Hex(area.after[kStackPointer]) + ")");
    }
    // Only this flag is tested, as in Kept; a callee may leave the arithmetic flags changed.
    if ((area.flags_after & kDirectionFlag) != 0) add("the direction flag set");
    return out;
}

}  // namespace standin

#else

// No area is recorded here, and Kept answers true to match.
std::string standin::RegisterWatch::Changed() const { return std::string(); }

#endif
