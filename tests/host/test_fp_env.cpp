// The floating-point environment's watch (host/fp_env.h) on the changes a
// module can leave: each control word's fields seen and named, and the
// environment as it was once the watch has looked, whatever was changed.
// The changes are made here with the instructions themselves, not through
// WriteFpEnv, which is under test.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "host/fp_env.h"
#include "tests/support/case_name.h"

namespace {

uint32_t Mxcsr() {
    uint32_t v = 0;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v));
    return v;
}
void SetMxcsr(uint32_t v) { __asm__ __volatile__("ldmxcsr %0" : : "m"(v)); }
uint16_t X87() {
    uint16_t v = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(v));
    return v;
}
void SetX87(uint16_t v) { __asm__ __volatile__("fldcw %0" : : "m"(v)); }

struct ChangeCase {
    const char* name;
    uint32_t mxcsr_set, mxcsr_clear;
    uint16_t x87_set, x87_clear;
    const char* named;  // a part of the description
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

const ChangeCase kChanges[] = {
    {"flush-to-zero and denormals-are-zero", 0x8040u, 0, 0, 0, "(flush-to-zero on, denormals-are-zero on)"},
    {"denormals-are-zero alone", 0x0040u, 0, 0, 0, "(denormals-are-zero on)"},
    {"MXCSR rounding toward zero", 0x6000u, 0, 0, 0, "(rounding toward zero)"},
    {"MXCSR rounding down", 0x2000u, 0, 0, 0, "(rounding down)"},
    {"an MXCSR exception unmasked", 0, 0x0200u, 0, 0, "(exceptions unmasked: divide-by-zero)"},
    {"x87 rounding toward zero", 0, 0, 0x0C00u, 0, "x87 control word 0x037F -> 0x0F7F (rounding toward zero)"},
    {"x87 precision single", 0, 0, 0, 0x0300u, "x87 control word 0x037F -> 0x007F (precision single)"},
    {"both words", 0x8000u, 0, 0x0C00u, 0, "(flush-to-zero on), x87 control word 0x037F -> 0x0F7F (rounding toward zero)"},
};

class FpEnvChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FpEnvChanges, TheWatchNamesWhatChangedAndPutsTheEnvironmentBack) {
    const ChangeCase& c = GetParam();
    const uint32_t mxcsr = Mxcsr();
    const uint16_t x87 = X87();
    if (x87 != 0x037F && c.x87_set + c.x87_clear != 0) GTEST_SKIP() << "the x87 control word is not the default here";
    const standin::FpEnv before = standin::ReadFpEnv();
    const uint32_t changed_mxcsr = (mxcsr | c.mxcsr_set) & ~c.mxcsr_clear;
    const uint16_t changed_x87 = static_cast<uint16_t>((x87 | c.x87_set) & ~c.x87_clear);
    std::string text;
    bool kept = false;
    {
        const standin::FpEnvWatch watch;
        SetMxcsr(changed_mxcsr);
        SetX87(changed_x87);
        // Valgrind's emulation keeps no flush-to-zero or denormals-are-zero bit.
        kept = (Mxcsr() & 0xFFC0u) == (changed_mxcsr & 0xFFC0u) && X87() == changed_x87;
        text = watch.Changed();
    }
    const standin::FpEnv after = standin::ReadFpEnv();
    SetMxcsr(mxcsr);
    SetX87(x87);
    if (!kept) GTEST_SKIP() << "this CPU (or its emulation) does not keep the change";
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
    EXPECT_TRUE(after == before) << text << "; afterwards MXCSR control 0x" << std::hex << after.mxcsr << ", x87 0x"
                                 << after.x87;
    EXPECT_EQ(standin::FpEnvWatch().Changed(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FpEnvChanges, ::testing::ValuesIn(kChanges), CaseNamed());

// Putting the environment back clears the sticky exception flags too.
TEST(FpEnv, WriteClearsTheStickyFlags) {
    const uint32_t mxcsr = Mxcsr();
    const standin::FpEnv env = standin::ReadFpEnv();
    SetMxcsr(mxcsr | 0x3Fu);
    standin::WriteFpEnv(env);
    EXPECT_EQ(Mxcsr() & 0x3Fu, 0u);
    EXPECT_TRUE(standin::ReadFpEnv() == env);
    SetMxcsr(mxcsr);
}

}  // namespace
