// Restoring and describing the floating-point environment (host/fp_env.h,
// which reads it): MXCSR through ldmxcsr, the x87 control word through
// fldcw, on every leg (x86-64 and i686 alike).
#include "host/fp_env.h"

#include "host/hex.h"

namespace standin {

using detail::kMxcsrControl;
using detail::kX87Control;

namespace {

// Turns the difference between two FpEnv values into words and loads one back into the registers.
// DescribeFpChange cuts each control word into fields and uses them as indexes into these tables,
// so the order of the names is the hardware's encoding. MaskChanges serves both words, whose six
// mask bits stand in the same order. FpEnvWatch::Changed uses both functions, restoring first and
// describing afterwards from its saved copies.
const char* const kExceptions[] = {"invalid", "denormal", "divide-by-zero", "overflow", "underflow", "precision"};
const char* const kRounding[] = {"to nearest", "down", "up", "toward zero"};
const char* const kPrecision[] = {"single", "reserved", "double", "extended"};

void Add(std::string* list, const std::string& item) {
    if (!list->empty()) *list += ", ";
    *list += item;
}

// Which of the six exceptions are masked in `masks` (bit i, exception i).
std::string MaskChanges(uint32_t before, uint32_t after) {
    // A set bit means masked. MXCSR 0x1F80 -> 0x1D80 arrives shifted as 0x3F -> 0x3B: bit 2 went
    // clear, so divide-by-zero is unmasked. Bits above the sixth are ignored.
    std::string unmasked, masked;
    for (int i = 0; i < 6; ++i) {
        const bool b = (before >> i) & 1u, a = (after >> i) & 1u;
        if (b && !a) Add(&unmasked, kExceptions[i]);
        if (!b && a) Add(&masked, kExceptions[i]);
    }
    std::string text;
    if (!unmasked.empty()) Add(&text, "exceptions unmasked: " + unmasked);
    if (!masked.empty()) Add(&text, "exceptions masked: " + masked);
    return text;
}

}  // namespace

void WriteFpEnv(const FpEnv& env) {
    uint32_t mxcsr = 0;
    uint16_t cw = 0;
    // Both words are read first so that the bits FpEnv does not hold keep their present values.
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    // The OR relies on env holding control bits only, as ReadFpEnv leaves it.
    mxcsr = (mxcsr & ~kMxcsrControl & ~0x3Fu) | env.mxcsr;  // sticky flags cleared too
    cw = static_cast<uint16_t>((cw & ~kX87Control) | env.x87);
    // Must come before fldcw: an x87 exception flag still set would trap there, or at a later x87
    // instruction, once its mask is clear.
    __asm__ __volatile__("fnclex");
    __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
}

std::string DescribeFpChange(const FpEnv& before, const FpEnv& after) {
    std::string text;
    if (before.mxcsr != after.mxcsr) {
        std::string what;
        const auto flag = [&](uint32_t bit, const char* name) {
            if ((before.mxcsr & bit) != (after.mxcsr & bit))
                Add(&what, std::string(name) + ((after.mxcsr & bit) ? " on" : " off"));
        };
        flag(1u << 15, "flush-to-zero");
        flag(1u << 6, "denormals-are-zero");
        // Bits 13 and 14: 0x1F80 -> 0x7F80 gives 0 -> 3, "rounding toward zero".
        const uint32_t rb = (before.mxcsr >> 13) & 3u, ra = (after.mxcsr >> 13) & 3u;
        if (rb != ra) Add(&what, std::string("rounding ") + kRounding[ra]);
        const std::string masks = MaskChanges(before.mxcsr >> 7, after.mxcsr >> 7);
        if (!masks.empty()) Add(&what, masks);
        // The fields above cover all of kMxcsrControl, so the parentheses are never empty.
        text += "MXCSR " + HexUpper(before.mxcsr, 8) + " -> " + HexUpper(after.mxcsr, 8) + " (" + what + ")";
    }
    if (before.x87 != after.x87) {
        std::string what;
        // Bits 8 and 9: 0x037F -> 0x027F gives 3 -> 2, "precision double".
        const uint32_t pb = (before.x87 >> 8) & 3u, pa = (after.x87 >> 8) & 3u;
        if (pb != pa) Add(&what, std::string("precision ") + kPrecision[pa]);
        const uint32_t rb = (before.x87 >> 10) & 3u, ra = (after.x87 >> 10) & 3u;
        if (rb != ra) Add(&what, std::string("rounding ") + kRounding[ra]);
        // The x87 masks start at bit 0, so no shift is needed here.
        const std::string masks = MaskChanges(before.x87, after.x87);
        if (!masks.empty()) Add(&what, masks);
        // Of the bits kX87Control keeps, only bit 12 is not examined above, apart from bit 6,
        // which reads as 1.
        if (what.empty()) what = "infinity control";
        if (!text.empty()) text += ", ";
        text += "x87 control word " + HexUpper(before.x87, 4) + " -> " + HexUpper(after.x87, 4) + " (" + what + ")";
    }
    return text;
}

}  // namespace standin
