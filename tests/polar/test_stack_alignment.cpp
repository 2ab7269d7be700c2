// A Windows caller keeps the stack only 4-byte aligned. Every entry that a
// host calls realigns it, so the module's own code (and the host callbacks
// it makes) run on a 16-byte aligned stack whatever the caller did.
#include <gtest/gtest.h>

#if defined(_WIN32) && defined(__i386__)

#include <cstdint>
#include <cstring>

#include "polar/GuiModule.h"
#include "polar/Module.h"
#include "se_sdk2/se_float_bits.h"

// Calls fn(args[0..n-1]) (cdecl, 32-bit words) with the stack pointer at
// the call `misalign` bytes below a 16-byte boundary.
extern "C" uint32_t se_call_misaligned(const void* fn, const uint32_t* args, int32_t n, int32_t misalign);
asm(".text\n"
    ".globl _se_call_misaligned\n"
    "_se_call_misaligned:\n"
    "  push %ebp\n"
    "  mov %esp, %ebp\n"
    "  push %esi\n"
    "  push %edi\n"
    "  mov 12(%ebp), %esi\n"       // args
    "  mov 16(%ebp), %ecx\n"       // n
    "  lea (,%ecx,4), %edx\n"
    "  sub %edx, %esp\n"
    "  and $-16, %esp\n"           // room for the arguments, aligned
    "  sub 20(%ebp), %esp\n"       // then misaligned on purpose
    "  xor %edx, %edx\n"
    "1:\n"
    "  cmp %ecx, %edx\n"
    "  jge 2f\n"
    "  mov (%esi,%edx,4), %edi\n"
    "  mov %edi, (%esp,%edx,4)\n"
    "  inc %edx\n"
    "  jmp 1b\n"
    "2:\n"
    "  call *8(%ebp)\n"
    "  lea -8(%ebp), %esp\n"
    "  pop %edi\n"
    "  pop %esi\n"
    "  pop %ebp\n"
    "  ret\n");

namespace {

uint32_t Word(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
// The host callback notes how its own frame is aligned: after a call from a
// 16-byte aligned stack and `push %ebp`, the frame address is 8 mod 16.
int g_misaligned_callbacks = 0;
int g_callbacks = 0;
float g_cells[8];

intptr_t SE_CDECL AlignmentCallback(void*, int32_t opcode, int32_t index, int32_t, void* ptr, float) {
    ++g_callbacks;
    if ((reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) & 15u) != 8u) ++g_misaligned_callbacks;
    if (opcode == GH_PIN_READ && ptr != nullptr && index >= 0 && index < 8) std::memcpy(ptr, &g_cells[index], 4);
    return 0;
}

class StackAlignment : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        g_misaligned_callbacks = 0;
        g_callbacks = 0;
        std::memset(g_cells, 0, sizeof g_cells);
    }
};

TEST_P(StackAlignment, ExportsWorkFromAMisalignedCaller) {
    const int32_t misalign = GetParam();
    SEModuleDescriptor d{};
    const uint32_t props[] = {0, Word(&d)};
    EXPECT_EQ(se_call_misaligned(reinterpret_cast<const void*>(&getModuleProperties), props, 2, misalign), 1u);
    EXPECT_EQ(d.frameworkVersion, 2230);

    const uint32_t make[] = {0, MT_GUI, Word(reinterpret_cast<const void*>(&AlignmentCallback)), 7};
    auto* gui = reinterpret_cast<SEGUIRecord*>(
        se_call_misaligned(reinterpret_cast<const void*>(&makeModule), make, 4, misalign));
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(gui->magic, 0x5345504Du);
    gui->dispatcher(gui, GUIOP_CLOSE, 0, 0, nullptr, 0.0f);
}

TEST_P(StackAlignment, GuiDispatcherRealignsBeforeTheConversion) {
    const int32_t misalign = GetParam();
    auto* gui = static_cast<SEGUIRecord*>(makeModule(0, MT_GUI, &AlignmentCallback, 0));
    ASSERT_NE(gui, nullptr);
    g_cells[1] = 3.0f;
    g_cells[2] = 4.0f;
    const uint32_t args[] = {Word(gui), GUIOP_PIN_CHANGED, 1, 0, 0, se::FloatBits(0.0f)};
    EXPECT_EQ(se_call_misaligned(reinterpret_cast<const void*>(gui->dispatcher), args, 6, misalign), 0u);
    EXPECT_EQ(g_callbacks, 6);
    EXPECT_EQ(g_misaligned_callbacks, 0);
    gui->dispatcher(gui, GUIOP_CLOSE, 0, 0, nullptr, 0.0f);
}

TEST_P(StackAlignment, DspEntriesRealign) {
    const int32_t misalign = GetParam();
    auto* dsp = static_cast<SEModuleRecord*>(makeModule(0, MT_DSP, &AlignmentCallback, 0));
    ASSERT_NE(dsp, nullptr);
    const uint32_t open[] = {Word(dsp), DSPOP_OPEN, 0, 0, 0, 0};
    se_call_misaligned(reinterpret_cast<const void*>(dsp->dispatcher), open, 6, misalign);
    const uint32_t process[] = {Word(dsp->object)};
    se_call_misaligned(reinterpret_cast<const void*>(dsp->process), process, 1, misalign);
    SEEvent e{};
    e.type = EV_TIMED_MESSAGE;
    const uint32_t event[] = {Word(dsp->object), Word(&e)};
    se_call_misaligned(reinterpret_cast<const void*>(dsp->event), event, 2, misalign);
    EXPECT_GE(g_callbacks, 3);  // DH_PROCESS_CHANGED, DH_GET_PIN_COUNT, DH_IDLE, DH_GET_SAMPLE_CLOCK
    EXPECT_EQ(g_misaligned_callbacks, 0);
    dsp->dispatcher(dsp, DSPOP_CLOSE, 0, 0, nullptr, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(ByteOffsets, StackAlignment, ::testing::Values(0, 4, 8, 12));

}  // namespace

#endif
