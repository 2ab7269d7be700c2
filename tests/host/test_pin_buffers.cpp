// The pin buffers (host/pin_buffers.h) at the edges their own faults would
// move: the guard zones' first and last words, a block that grows or
// shrinks and grows again (in its buffer, zeros past the smaller block), a
// new buffer on a used page, the buffers a DSPOP_OPEN retires, and a lent
// buffer remade for a larger block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/lent_memory.h"
#include "host/pin_buffers.h"
#include "tests/support/case_name.h"
#include "tests/support/module_file_test.h"

namespace {

using standin::PinBuffers;

uint32_t BitsAt(const float* at) {
    uint32_t bits;
    std::memcpy(&bits, at, sizeof bits);
    return bits;
}

// A write on each outermost and innermost guard word is found, at its offset:
// the zone before the block, and, after a block has shrunk below its buffer,
// the words from the block's new end up to the protected page.
constexpr int32_t kBlock = 64, kShrunk = 48;

struct GuardCase {
    const char* name;
    int32_t offset;
    bool shrink;
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

const GuardCase kGuardWords[] = {
    {"first word before the block", -PinBuffers::kGuardSamples, false},
    {"last word before the block", -1, false},
    {"first word after a shrunk block", kShrunk, true},
    {"last word after a shrunk block", kBlock - 1, true},
};

class PinBufferGuards : public ::testing::TestWithParam<GuardCase> {};

TEST_P(PinBufferGuards, EveryWordOfBothZonesIsChecked) {
    const GuardCase& c = GetParam();
    PinBuffers buffers(nullptr);
    buffers.SetBlock(kBlock);
    float* samples = buffers.Get(3);
    if (c.shrink) {
        buffers.SetBlock(kShrunk);
        ASSERT_EQ(buffers.Get(3), samples) << "a shrinking block keeps its buffer";
    }
    samples[c.offset] = 1.0f;
    const std::vector<PinBuffers::Stray> strays = buffers.CheckGuards();
    ASSERT_EQ(strays.size(), 1u) << "offset " << c.offset;
    EXPECT_EQ(strays[0].pin, 3);
    EXPECT_EQ(strays[0].offset, c.offset);
    EXPECT_TRUE(buffers.CheckGuards().empty()) << "the pattern is written back";
}

INSTANTIATE_TEST_SUITE_P(Cases, PinBufferGuards, ::testing::ValuesIn(kGuardWords), CaseNamed());

// However the block size moves, every sample of the block reads as a sample
// (no guard word inside it), the samples so far are kept, and the guards hold.
struct SizesCase {
    const char* name;
    std::vector<int32_t> sizes;
};
void PrintTo(const SizesCase& c, std::ostream* os) { *os << c.name; }

const SizesCase kBlockSizes[] = {
    {"grows", {16, 64}},
    {"shrinks and grows back", {64, 16, 64}},
    {"shrinks and grows part way", {64, 16, 32}},
    {"grows past a page", {8, 4096}},
};

class PinBufferSizes : public ::testing::TestWithParam<SizesCase> {};

TEST_P(PinBufferSizes, ABlockHoldsNoGuardWordAndKeepsItsSamples) {
    const std::vector<int32_t>& sizes = GetParam().sizes;
    PinBuffers buffers(nullptr);
    buffers.SetBlock(sizes[0]);
    float* samples = buffers.Get(0);
    for (int32_t k = 0; k < sizes[0]; ++k) samples[k] = static_cast<float>(k + 1);
    int32_t kept = sizes[0];
    for (size_t s = 1; s < sizes.size(); ++s) {
        buffers.SetBlock(sizes[s]);
        kept = std::min(kept, sizes[s]);
    }
    samples = buffers.Get(0);
    const int32_t block = buffers.block();
    for (int32_t k = 0; k < block; ++k)
        ASSERT_NE(BitsAt(&samples[k]), PinBuffers::kGuardPattern) << "sample " << k << " of " << block;
    for (int32_t k = 0; k < kept; ++k) EXPECT_EQ(samples[k], static_cast<float>(k + 1)) << "sample " << k;
    EXPECT_TRUE(buffers.CheckGuards().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PinBufferSizes, ::testing::ValuesIn(kBlockSizes), CaseNamed());

// A block that shrinks and grows back within its buffer keeps the buffer (a
// module may hold it); the samples the smaller block left out are zeros,
// the last one too.
TEST(PinBuffers, ABlockThatShrinksAndGrowsBackKeepsItsBufferWithZerosPastTheSmallerBlock) {
    for (const int32_t back : {64, 40}) {
        PinBuffers buffers(nullptr);
        buffers.SetBlock(64);
        float* samples = buffers.Get(0);
        for (int32_t k = 0; k < 64; ++k) samples[k] = static_cast<float>(k + 1);
        buffers.SetBlock(16);
        buffers.SetBlock(back);
        ASSERT_EQ(buffers.Get(0), samples) << "grown back to " << back;
        for (int32_t k = 0; k < 16; ++k) EXPECT_EQ(samples[k], static_cast<float>(k + 1)) << "sample " << k;
        for (int32_t k = 16; k < back; ++k) EXPECT_EQ(BitsAt(&samples[k]), 0u) << "grown back to " << back << ", sample " << k;
        EXPECT_TRUE(buffers.CheckGuards().empty());
    }
}

// A new buffer holds zeros, also when its page served others before (the
// ring of small pages comes round again after kRingPages loans).
TEST(PinBuffers, ANewBufferIsZerosEvenOnAPageUsedBefore) {
    for (size_t round = 0; round < 2 * standin::lent::kRingPages + 2; ++round) {
        PinBuffers buffers(nullptr);
        buffers.SetBlock(32);
        float* samples = buffers.Get(0);
        for (int32_t k = 0; k < 32; ++k) {
            ASSERT_EQ(BitsAt(&samples[k]), 0u) << "round " << round << ", sample " << k;
            samples[k] = 7.0f;
        }
    }
}

class PinBuffersOfAHalf : public ModuleFileTest {};

// A buffer handed out before DSPOP_OPEN belongs to the module no more: the
// pin's next buffer is another block, and (where the host protects retired
// blocks) a touch of the old one is a lent-memory use naming the open.
TEST_F(PinBuffersOfAHalf, DspOpenRetiresTheBuffersHandedOutBefore) {
    standin::DspHalf* dsp = host->MakeDsp();
    ASSERT_NE(dsp, nullptr);
    dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, 64);
    dsp->Open();
    float* before = dsp->buffers.HandOut(0, 1);
    ASSERT_TRUE(dsp->buffers.Has(0));
    dsp->Open();
    EXPECT_FALSE(dsp->buffers.Has(0)) << "the buffer handed out before the open is still the pin's";
    float* after = dsp->buffers.HandOut(0, 2);
    EXPECT_NE(after, before);
    if (!standin::lent::Poisoning()) {
        host->ClearBreaches();
        const volatile float touched = *static_cast<volatile float*>(before);
        (void)touched;
        bool named = false;
        for (const standin::Breach& b : host->breaches())
            named |= b.kind == standin::BreachKind::LentUse && b.half == standin::Half::Dsp &&
                     b.opcode == DH_GET_PIN_BUFFER &&
                     b.detail.find("the buffer (DH_GET_PIN_BUFFER) of DSP pin 0, retired at the next DSPOP_OPEN") !=
                         std::string::npos;
        EXPECT_TRUE(named) << "no lent-memory use named the DSPOP_OPEN";
    }
    dsp->Close();
}

// The lent-memory use a touch of `block` makes, or "" (where the host
// protects retired blocks).
std::string TouchNamed(standin::Host& host, const float* block) {
    host.ClearBreaches();
    const volatile float touched = *reinterpret_cast<const volatile float*>(block);
    (void)touched;
    for (const standin::Breach& b : host.breaches())
        if (b.kind == standin::BreachKind::LentUse && b.opcode == DH_GET_PIN_BUFFER) return b.detail;
    return "";
}

// A buffer lent to the module (DH_GET_PIN_BUFFER, asked twice) and remade
// when the block grows past it: the old block is retired then, the new one
// is the module's as the old one was, until the next DSPOP_OPEN retires it,
// both named with the call that first handed the buffer out.
TEST_F(PinBuffersOfAHalf, ABufferRemadeAfterItWasLentStaysLentUntilTheNextOpen) {
    standin::DspHalf* dsp = host->MakeDsp();
    ASSERT_NE(dsp, nullptr);
    dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, 64);
    dsp->Open();
    float* lent = dsp->buffers.HandOut(0, 5);
    ASSERT_EQ(dsp->buffers.HandOut(0, 9), lent);
    dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, 4096);
    float* remade = dsp->buffers.Get(0);
    EXPECT_NE(remade, lent);
    const bool protects = !standin::lent::Poisoning();
    if (protects) {
        const std::string old = TouchNamed(*host, lent);
        EXPECT_NE(old.find("of DSP pin 0, retired when the block size grew past it, lent by call seq 5)"),
                  std::string::npos)
            << "the outgrown block: " << old;
    }
    dsp->Open();
    EXPECT_FALSE(dsp->buffers.Has(0)) << "the remade buffer was not taken for lent";
    if (protects) {
        const std::string now = TouchNamed(*host, remade);
        EXPECT_NE(now.find("of DSP pin 0, retired at the next DSPOP_OPEN, lent by call seq 5)"), std::string::npos)
            << "the remade block: " << now;
    }
    dsp->Close();
}

}  // namespace
