// The host stand-in at the edges its own faults would move: the guard zones'
// first and last words, a block that grows or shrinks and grows again, the
// pin buffers a DSPOP_OPEN retires, a small loan on a used page, the module
// file's type and DLL bit, and
// pin reads one cell past the end on the callback's short paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/lent_memory.h"
#include "host/module_file_check.h"
#include "host/pin_buffers.h"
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
TEST(PinBufferGuards, EveryWordOfBothZonesIsChecked) {
    const int32_t block = 64, shrunk = 48;
    struct Case {
        int32_t offset;
        bool shrink;
    };
    for (const Case c : {Case{-PinBuffers::kGuardSamples, false}, Case{-1, false}, Case{shrunk, true},
                         Case{block - 1, true}}) {
        PinBuffers buffers(nullptr);
        buffers.SetBlock(block);
        float* samples = buffers.Get(3);
        if (c.shrink) {
            buffers.SetBlock(shrunk);
            ASSERT_EQ(buffers.Get(3), samples) << "a shrinking block keeps its buffer";
        }
        samples[c.offset] = 1.0f;
        const std::vector<PinBuffers::Stray> strays = buffers.CheckGuards();
        ASSERT_EQ(strays.size(), 1u) << "offset " << c.offset;
        EXPECT_EQ(strays[0].pin, 3);
        EXPECT_EQ(strays[0].offset, c.offset);
        EXPECT_TRUE(buffers.CheckGuards().empty()) << "the pattern is written back";
    }
}

// However the block size moves, every sample of the block reads as a sample
// (no guard word inside it), the samples so far are kept, and the guards hold.
TEST(PinBufferGuards, ABlockThatGrowsHoldsNoGuardWordAndKeepsItsSamples) {
    const std::vector<std::vector<int32_t>> orders = {{16, 64}, {64, 16, 64}, {64, 16, 32}, {8, 4096}};
    for (const std::vector<int32_t>& sizes : orders) {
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
}

// A new buffer holds zeros, also when its page served others before (the
// ring of small pages comes round again after kRingPages loans).
TEST(PinBufferGuards, ANewBufferIsZerosEvenOnAPageUsedBefore) {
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

// A small loan is zeros also on a ring page that an earlier loan filled.
TEST(LentMemory, ASmallLoanIsZerosOnAPageUsedBefore) {
    void* first = standin::lent::Lend(64);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xAB, 64);
    standin::lent::Retire(first, standin::LentInfo{});
    void* again = nullptr;
    for (size_t n = 0; n < 2 * standin::lent::kRingPages && again != first; ++n) {
        again = standin::lent::Lend(64);
        ASSERT_NE(again, nullptr);
        if (again != first) standin::lent::Retire(again, standin::LentInfo{});
    }
    ASSERT_EQ(again, first) << "the ring never came back to its first page";
    const auto* bytes = static_cast<const unsigned char*>(again);
    for (size_t k = 0; k < 64; ++k) ASSERT_EQ(bytes[k], 0u) << "byte " << k;
    standin::lent::Retire(again, standin::LentInfo{});
}

class HostEdges : public ModuleFileTest {};

// A buffer handed out before DSPOP_OPEN belongs to the module no more: the
// pin's next buffer is another block, and (where the host protects retired
// blocks) a touch of the old one is a lent-memory use naming the open.
TEST_F(HostEdges, DspOpenRetiresTheBuffersHandedOutBefore) {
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

// A pin read one past the last cell answers nothing, on the shortest path
// (the GUI half driven last) and on the record table's short path (another).
TEST_F(HostEdges, APinReadPastTheLastCellLeavesTheAnswerUntouched) {
    host->set_recording(false);
    standin::GuiHalf* first = host->MakeGui();
    standin::GuiHalf* last = host->MakeGui();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    first->Start();
    last->Start();
    for (standin::GuiHalf* gui : {last, first}) {
        for (uint32_t& cell : gui->cells) cell = 0x11111111u;
        gui->SetInt(0, 0x11111111);  // the host sees the cells again
        const int32_t past = static_cast<int32_t>(gui->cells.size());
        uint32_t answer = 0xA5A5A5A5u;
        standin::Host::Callback(gui->record(), GH_PIN_READ, past, 0, &answer, 0.0f);
        EXPECT_EQ(answer, 0xA5A5A5A5u) << (gui == last ? "shortest path" : "short path");
        standin::Host::Callback(gui->record(), GH_PIN_READ, past - 1, 0, &answer, 0.0f);
        EXPECT_EQ(answer, 0x11111111u) << "the last cell reads";
    }
    first->Close();
    last->Close();
}

// --- the module file's headers ------------------------------------------

void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

// An ELF header with no program headers: the check reads its type first.
std::vector<uint8_t> ElfHeader(bool is64, uint16_t type) {
    std::vector<uint8_t> b(is64 ? 64 : 52, 0);
    std::memcpy(b.data(), "\x7F" "ELF", 4);
    b[4] = is64 ? 2 : 1;
    b[5] = 1;
    b[6] = 1;
    Put(b, 16, type, 2);
    Put(b, 18, is64 ? 62 : 3, 2);
    return b;
}

TEST(ModuleFileHeaders, OnlyASharedObjectIsAnElfModule) {
    for (bool is64 : {false, true}) {
        const auto format = is64 ? standin::ModuleFormat::Elf64X86_64 : standin::ModuleFormat::Elf32I386;
        for (uint16_t type : {0, 1, 2, 4}) {
            const std::vector<uint8_t> b = ElfHeader(is64, type);
            const std::string problem = standin::CheckModuleFile(b.data(), b.size(), format).problem;
            EXPECT_NE(problem.find("an ELF file of type " + std::to_string(type) + ", not a shared object"),
                      std::string::npos)
                << (is64 ? "64" : "32") << "-bit, type " << type << ": " << problem;
        }
        const std::vector<uint8_t> b = ElfHeader(is64, 3);
        const std::string problem = standin::CheckModuleFile(b.data(), b.size(), format).problem;
        EXPECT_EQ(problem.find("of type"), std::string::npos) << problem;
    }
}

// A PE header with no sections: the check reads its machine, its
// characteristics and its optional header's magic first.
std::vector<uint8_t> PeHeader(uint16_t characteristics, uint16_t machine = 0x14C, uint16_t magic = 0x10B) {
    const size_t pe = 64, opt = pe + 24, optsize = 96 + 16 * 8;
    std::vector<uint8_t> b(opt + optsize, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put(b, 0x3C, pe, 4);
    Put(b, pe, 0x4550, 4);
    Put(b, pe + 4, machine, 2);
    Put(b, pe + 20, optsize, 2);
    Put(b, pe + 22, characteristics, 2);
    Put(b, opt, magic, 2);
    Put(b, opt + 56, 0x1000, 4);  // the image size
    Put(b, opt + 60, b.size(), 4);  // the headers' size
    Put(b, opt + 92, 16, 4);
    return b;
}

TEST(ModuleFileHeaders, OnlyTheDllBitMakesAPeFileADll) {
    const uint16_t kDll = 0x2000;
    for (uint16_t characteristics : {uint16_t(0), uint16_t(0xFFFF & ~kDll), uint16_t(0x0102)}) {
        const std::vector<uint8_t> b = PeHeader(characteristics);
        const std::string problem = standin::CheckModuleFile(b.data(), b.size(), standin::ModuleFormat::Pe32I386).problem;
        EXPECT_NE(problem.find("a PE file that is not a DLL"), std::string::npos)
            << "characteristics " << characteristics << ": " << problem;
    }
    for (uint16_t characteristics : {kDll, uint16_t(kDll | 0x0102)}) {
        const std::vector<uint8_t> b = PeHeader(characteristics);
        const std::string problem = standin::CheckModuleFile(b.data(), b.size(), standin::ModuleFormat::Pe32I386).problem;
        EXPECT_EQ(problem.find("not a DLL"), std::string::npos) << "characteristics " << characteristics << ": " << problem;
    }
}

// The machine and the optional header's kind: i386 and PE32 only; and for
// ELF the class and machine of this format only.
TEST(ModuleFileHeaders, OnlyTheLegsMachineAndClassAreAModule) {
    const uint16_t kDll = 0x2000;
    struct PeCase {
        uint16_t machine, magic;
        const char* problem;
    };
    for (const PeCase& c : {PeCase{0x8664, 0x10B, "a PE file for machine 0x8664, not i386"},
                            PeCase{0x1C0, 0x10B, "a PE file for machine 0x1C0, not i386"},
                            PeCase{0x14C, 0x20B, "optional header is not PE32 (magic 0x20B)"}}) {
        const std::vector<uint8_t> b = PeHeader(kDll, c.machine, c.magic);
        const std::string problem = standin::CheckModuleFile(b.data(), b.size(), standin::ModuleFormat::Pe32I386).problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.problem << ": " << problem;
    }
    for (bool is64 : {false, true}) {
        const auto format = is64 ? standin::ModuleFormat::Elf64X86_64 : standin::ModuleFormat::Elf32I386;
        std::vector<uint8_t> b = ElfHeader(is64, 3);
        b[4] = is64 ? 1 : 2;  // the other class
        std::string problem = standin::CheckModuleFile(b.data(), b.size(), format).problem;
        EXPECT_NE(problem.find("an ELF file of class"), std::string::npos) << problem;
        b = ElfHeader(is64, 3);
        Put(b, 18, is64 ? 3 : 62, 2);  // the other machine
        problem = standin::CheckModuleFile(b.data(), b.size(), format).problem;
        EXPECT_NE(problem.find("an ELF file for machine"), std::string::npos) << problem;
    }
    const uint8_t one = 0;
    EXPECT_EQ(standin::CheckModuleFile(&one, 0).problem, "an empty file");
}

}  // namespace

namespace {

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t Read(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
    return v;
}

// The file offset of a virtual address, by the ELF file's PT_LOAD segments.
size_t ElfFileOffset(const std::vector<uint8_t>& b, bool is64, uint64_t vaddr) {
    const uint64_t phoff = Read(b, is64 ? 32 : 28, is64 ? 8 : 4);
    const uint64_t phentsize = Read(b, is64 ? 54 : 42, 2), phnum = Read(b, is64 ? 56 : 44, 2);
    for (uint64_t i = 0; i < phnum; ++i) {
        const size_t ph = static_cast<size_t>(phoff + i * phentsize);
        if (Read(b, ph, 4) != 1) continue;  // PT_LOAD
        const uint64_t offset = Read(b, ph + (is64 ? 8 : 4), is64 ? 8 : 4);
        const uint64_t addr = Read(b, ph + (is64 ? 16 : 8), is64 ? 8 : 4);
        const uint64_t filesz = Read(b, ph + (is64 ? 32 : 16), is64 ? 8 : 4);
        if (vaddr >= addr && vaddr < addr + filesz) return static_cast<size_t>(offset + (vaddr - addr));
    }
    return 0;
}

}  // namespace

// The loader applies the first DT_RELCOUNT (DT_RELACOUNT) relocations as
// relative ones and asserts their type: one of another type is refused
// before it sees the file, naming the entry.
TEST(ModuleFileHeaders, RelocationsCountedAsRelativeAreRelative) {
    std::vector<uint8_t> b = ReadFileBytes(ModuleFile());
    if (b.size() < 64 || b[0] != 0x7F || b[1] != 'E') GTEST_SKIP() << "this leg's module file is no ELF file";
    const bool is64 = b[4] == 2;
    const int word = is64 ? 8 : 4;
    const uint64_t phoff = Read(b, is64 ? 32 : 28, word);
    const uint64_t phentsize = Read(b, is64 ? 54 : 42, 2), phnum = Read(b, is64 ? 56 : 44, 2);
    uint64_t table = 0, count = 0;
    bool rela = false;
    for (uint64_t i = 0; i < phnum; ++i) {
        const size_t ph = static_cast<size_t>(phoff + i * phentsize);
        if (Read(b, ph, 4) != 2) continue;  // PT_DYNAMIC
        const size_t dyn = static_cast<size_t>(Read(b, ph + (is64 ? 8 : 4), word));
        for (size_t e = dyn; Read(b, e, word) != 0; e += 2 * static_cast<size_t>(word)) {
            const uint64_t tag = Read(b, e, word), value = Read(b, e + static_cast<size_t>(word), word);
            if (tag == 7 || tag == 17) table = value, rela = tag == 7;  // DT_RELA, DT_REL
            if (tag == 0x6FFFFFF9 || tag == 0x6FFFFFFA) count = value;  // DT_RELACOUNT, DT_RELCOUNT
        }
    }
    if (table == 0 || count == 0) GTEST_SKIP() << "this leg's module file counts no relative relocations";
    ASSERT_TRUE(standin::CheckModuleFile(b.data(), b.size()).ok);
    // The type of the last entry counted as relative: 1 (R_386_32, R_X86_64_64).
    const size_t entry = static_cast<size_t>(word) * (rela ? 3 : 2);
    const size_t last = ElfFileOffset(b, is64, table) + static_cast<size_t>(count - 1) * entry;
    b.at(last + static_cast<size_t>(word)) = 1;
    const std::string problem = standin::CheckModuleFile(b.data(), b.size()).problem;
    EXPECT_NE(problem.find("entry " + std::to_string(count - 1) + " has type 1, but the dynamic section counts its first " +
                           std::to_string(count) + " entries as relative relocations"),
              std::string::npos)
        << problem;
}
