// The register watch (host/register_watch.h) around small routines that
// keep or break the C convention: what it reports, that the caller goes on
// with its own registers (this test's code runs on after each call), that
// arguments and answers pass through, and that a nested watched call keeps
// its own record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/register_watch.h"
#include "tests/support/case_name.h"

#if SEHOST_WATCHES_REGISTERS

extern "C" {
intptr_t SE_CDECL rw_keeps(intptr_t a, intptr_t b);        // a + b
intptr_t SE_CDECL rw_uses_bx_and_si(intptr_t a, intptr_t);  // a; ebx 0x11, esi 0x22 (rbx, r12)
intptr_t SE_CDECL rw_uses_bp(intptr_t a, intptr_t);         // a; ebp (rbp) 0
intptr_t SE_CDECL rw_sets_direction(intptr_t a, intptr_t);  // a; the direction flag set
intptr_t SE_CDECL rw_removes_arguments(intptr_t a, intptr_t);  // a; returns 8 bytes higher (x86: ret $8)
intptr_t SE_CDECL rw_nested(intptr_t a, intptr_t);          // calls rw_inner(), then ebx (rbx) 0x33
uint32_t SE_CDECL rw_float_bits(int32_t, float f);          // f's bits
void SE_CDECL rw_inner(void);
}

#if defined(_WIN32) && defined(__i386__)
#define RW(name) "_" #name
#else
#define RW(name) #name
#endif
#define RW_FUNCTION(name) ".globl " RW(name) "\n" RW(name) ":\n"

#if defined(__i386__)
#define RW_BX "ebx"
#define RW_SI "esi"
#define RW_BP "ebp"
asm(".text\n"
    RW_FUNCTION(rw_keeps) "movl 4(%esp), %eax\n addl 8(%esp), %eax\n ret\n"
    RW_FUNCTION(rw_uses_bx_and_si) "movl $0x11, %ebx\n movl $0x22, %esi\n movl 4(%esp), %eax\n ret\n"
    RW_FUNCTION(rw_uses_bp) "xorl %ebp, %ebp\n movl 4(%esp), %eax\n ret\n"
    RW_FUNCTION(rw_sets_direction) "std\n movl 4(%esp), %eax\n ret\n"
    RW_FUNCTION(rw_removes_arguments) "movl 4(%esp), %eax\n ret $8\n"
    RW_FUNCTION(rw_nested) "subl $12, %esp\n call " RW(rw_inner) "\n addl $12, %esp\n movl $0x33, %ebx\n"
                           " movl 4(%esp), %eax\n ret\n"
    RW_FUNCTION(rw_float_bits) "movl 8(%esp), %eax\n ret\n");
#else
#define RW_BX "rbx"
#define RW_SI "r12"
#define RW_BP "rbp"
asm(".text\n"
    RW_FUNCTION(rw_keeps) "leaq (%rdi,%rsi), %rax\n ret\n"
    RW_FUNCTION(rw_uses_bx_and_si) "movl $0x11, %ebx\n movl $0x22, %r12d\n movq %rdi, %rax\n ret\n"
    RW_FUNCTION(rw_uses_bp) "xorl %ebp, %ebp\n movq %rdi, %rax\n ret\n"
    RW_FUNCTION(rw_sets_direction) "std\n movq %rdi, %rax\n ret\n"
    RW_FUNCTION(rw_removes_arguments) "movq %rdi, %rax\n popq %rcx\n addq $8, %rsp\n jmp *%rcx\n"
    RW_FUNCTION(rw_nested) "pushq %rdi\n call " RW(rw_inner) "\n popq %rax\n movl $0x33, %ebx\n ret\n"
    RW_FUNCTION(rw_float_bits) "movd %xmm0, %eax\n ret\n");
#endif

namespace {

bool g_inner_kept = false;
intptr_t g_inner_answer = 0;

}  // namespace

extern "C" void SE_CDECL rw_inner(void) {
    standin::RegisterWatch inner;
    g_inner_answer = standin::CallWatchingRegisters(inner, &rw_keeps, intptr_t{40}, intptr_t{2});
    g_inner_kept = inner.Kept();
}

namespace {

struct Case {
    const char* name;
    intptr_t(SE_CDECL* routine)(intptr_t, intptr_t);
    std::vector<std::string> changed;  // parts of Changed(), in order; none: kept
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kRoutines[] = {
    {"keeps", &rw_keeps, {}},
    {"uses bx and si", &rw_uses_bx_and_si, {RW_BX " 0x", " -> 0x11", ", " RW_SI " 0x", " -> 0x22"}},
    {"uses bp", &rw_uses_bp, {RW_BP " 0x", " -> 0x0"}},
    {"sets direction", &rw_sets_direction, {"the direction flag set"}},
    {"removes arguments", &rw_removes_arguments, {"the stack pointer 8 bytes higher ("}},
};

class RegisterWatchOf : public ::testing::TestWithParam<Case> {};

TEST_P(RegisterWatchOf, TellsWhatACallDidNotKeepAndGivesTheCallerItsOwn) {
    const Case& c = GetParam();
    volatile intptr_t mine = 0x5a5a;  // lives in a register or the frame: both must survive
    standin::RegisterWatch watch;
    const intptr_t answer = standin::CallWatchingRegisters(watch, c.routine, intptr_t{1234}, intptr_t{5});
    EXPECT_EQ(answer, c.routine == &rw_keeps ? 1239 : 1234);
    EXPECT_EQ(mine, 0x5a5a);
    EXPECT_EQ(watch.Kept(), c.changed.empty());
    const std::string changed = watch.Changed();
    size_t at = 0;
    for (const std::string& part : c.changed) {
        at = changed.find(part, at);
        ASSERT_NE(at, std::string::npos) << "'" << part << "' in '" << changed << "'";
    }
    if (c.changed.empty()) {
        EXPECT_EQ(changed, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Routines, RegisterWatchOf, ::testing::ValuesIn(kRoutines), CaseNamed());

TEST(RegisterWatch, ANestedWatchedCallHasItsOwnRecord) {
    standin::RegisterWatch outer;
    g_inner_kept = false;
    EXPECT_EQ(standin::CallWatchingRegisters(outer, &rw_nested, intptr_t{7}, intptr_t{0}), 7);
    EXPECT_TRUE(g_inner_kept);
    EXPECT_EQ(g_inner_answer, 42);
    EXPECT_NE(outer.Changed().find(RW_BX " 0x"), std::string::npos) << outer.Changed();
    EXPECT_NE(outer.Changed().find(" -> 0x33"), std::string::npos) << outer.Changed();
    // After both, a plain call finds no stale record.
    standin::RegisterWatch after;
    EXPECT_EQ(standin::CallWatchingRegisters(after, &rw_keeps, intptr_t{1}, intptr_t{1}), 2);
    EXPECT_TRUE(after.Kept()) << after.Changed();
}

TEST(RegisterWatch, AFloatArgumentArrivesBitForBit) {
    for (const float f : {0.0f, -0.0f, 1.5f, 3.0e38f, 1.0e-45f}) {
        standin::RegisterWatch watch;
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        EXPECT_EQ(standin::CallWatchingRegisters(watch, &rw_float_bits, int32_t{9}, f), bits) << f;
        EXPECT_TRUE(watch.Kept());
    }
}

}  // namespace

#endif
