// The module-file check (host/module_file_check.h), which reads a file's
// headers before the system loader sees them: every bad file of
// tests/support/bad_module_files.h is refused with the words that say what
// is wrong; an ELF file is a module only as a shared object, a PE file only
// with its DLL bit; only the leg's machine and class are a module; and the
// relocations the dynamic section counts as relative must be relative.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "host/module_file_check.h"
#include "tests/support/bad_module_files.h"
#include "tests/support/case_name.h"
#include "tests/support/module_file.h"

namespace {

using standin::CheckModuleFile;
using standin::ModuleFormat;

// The built module file's bytes, read once.
const std::string& ModuleBytes() {
    static const std::string bytes = [] {
        std::ifstream in(ModuleFile(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

standin::ModuleFileCheck Check(const std::string& bytes, ModuleFormat format = standin::kThisLegFormat) {
    return CheckModuleFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), format);
}

// --- bad files made from the module -----------------------------------------

class BadFiles : public ::testing::TestWithParam<bad_files::BadFile> {};

TEST_P(BadFiles, AreRefusedWithWhatIsWrong) {
    const std::string& module = ModuleBytes();
    ASSERT_GT(module.size(), 20000u) << ModuleFile();
    const standin::ModuleFileCheck check = Check(GetParam().bytes(module));
    EXPECT_FALSE(check.ok);
    for (const std::string& s : GetParam().said(module))
        EXPECT_NE(check.problem.find(s), std::string::npos) << s << " in " << check.problem;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadFiles, ::testing::ValuesIn(bad_files::BadFiles()), CaseNamed());

TEST(ModuleFileHeaders, AnEmptyFileIsNamedSo) {
    const uint8_t one = 0;
    EXPECT_EQ(CheckModuleFile(&one, 0).problem, "an empty file");
}

// --- headers of the check's own ---------------------------------------------

void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

std::string Problem(const std::vector<uint8_t>& b, ModuleFormat format) {
    return CheckModuleFile(b.data(), b.size(), format).problem;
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

ModuleFormat ElfFormat(bool is64) { return is64 ? ModuleFormat::Elf64X86_64 : ModuleFormat::Elf32I386; }

// Of each class, ELF types 0, 1, 2 and 4 are refused by their type; 3, a
// shared object, is not.
class ElfTypes : public ::testing::TestWithParam<std::tuple<bool, uint16_t>> {};

TEST_P(ElfTypes, OnlyASharedObjectIsAnElfModule) {
    const auto [is64, type] = GetParam();
    const std::string problem = Problem(ElfHeader(is64, type), ElfFormat(is64));
    if (type == 3) {
        EXPECT_EQ(problem.find("of type"), std::string::npos) << problem;
    } else {
        EXPECT_NE(problem.find("an ELF file of type " + std::to_string(type) + ", not a shared object"),
                  std::string::npos)
            << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ElfTypes, ::testing::Combine(::testing::Bool(), ::testing::Values(0, 1, 2, 3, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, uint16_t>>& info) {
                             return std::string(std::get<0>(info.param) ? "Elf64" : "Elf32") + "Type" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The other class and the other machine of each ELF format.
class ElfClasses : public ::testing::TestWithParam<bool> {};

TEST_P(ElfClasses, OnlyTheFormatsClassAndMachineAreAModule) {
    const bool is64 = GetParam();
    std::vector<uint8_t> b = ElfHeader(is64, 3);
    b[4] = is64 ? 1 : 2;  // the other class
    std::string problem = Problem(b, ElfFormat(is64));
    EXPECT_NE(problem.find("an ELF file of class"), std::string::npos) << problem;
    b = ElfHeader(is64, 3);
    Put(b, 18, is64 ? 3 : 62, 2);  // the other machine
    problem = Problem(b, ElfFormat(is64));
    EXPECT_NE(problem.find("an ELF file for machine"), std::string::npos) << problem;
}

INSTANTIATE_TEST_SUITE_P(Cases, ElfClasses, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Elf64" : "Elf32"; });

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

constexpr uint16_t kDll = 0x2000;

struct CharacteristicsCase {
    const char* name;
    uint16_t characteristics;
    bool dll;
};
void PrintTo(const CharacteristicsCase& c, std::ostream* os) { *os << c.name; }

const CharacteristicsCase kCharacteristics[] = {
    {"none", 0, false},
    {"every bit but the DLL bit", 0xFFFF & ~kDll, false},
    {"an executable's", 0x0102, false},
    {"the DLL bit alone", kDll, true},
    {"the DLL bit and an executable's", kDll | 0x0102, true},
};

class PeCharacteristics : public ::testing::TestWithParam<CharacteristicsCase> {};

TEST_P(PeCharacteristics, OnlyTheDllBitMakesAPeFileADll) {
    const std::string problem = Problem(PeHeader(GetParam().characteristics), ModuleFormat::Pe32I386);
    if (GetParam().dll) {
        EXPECT_EQ(problem.find("not a DLL"), std::string::npos) << problem;
    } else {
        EXPECT_NE(problem.find("a PE file that is not a DLL"), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PeCharacteristics, ::testing::ValuesIn(kCharacteristics), CaseNamed());

// The machine and the optional header's kind: i386 and PE32 only.
struct PeCase {
    const char* name;
    uint16_t machine, magic;
    const char* problem;
};
void PrintTo(const PeCase& c, std::ostream* os) { *os << c.name; }

const PeCase kPeKinds[] = {
    {"x86-64", 0x8664, 0x10B, "a PE file for machine 0x8664, not i386"},
    {"ARM", 0x1C0, 0x10B, "a PE file for machine 0x1C0, not i386"},
    {"PE32+", 0x14C, 0x20B, "optional header is not PE32 (magic 0x20B)"},
};

class PeKinds : public ::testing::TestWithParam<PeCase> {};

TEST_P(PeKinds, OnlyI386AndPe32AreAModule) {
    const std::string problem = Problem(PeHeader(kDll, GetParam().machine, GetParam().magic), ModuleFormat::Pe32I386);
    EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
}

INSTANTIATE_TEST_SUITE_P(Cases, PeKinds, ::testing::ValuesIn(kPeKinds), CaseNamed());

// --- relocations --------------------------------------------------------------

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

// The loader applies the first DT_RELCOUNT (DT_RELACOUNT) relocations as
// relative ones and asserts their type: one of another type is refused
// before it sees the file, naming the entry.
TEST(ModuleFileHeaders, RelocationsCountedAsRelativeAreRelative) {
    std::vector<uint8_t> b(ModuleBytes().begin(), ModuleBytes().end());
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
    ASSERT_TRUE(CheckModuleFile(b.data(), b.size()).ok);
    // The type of the last entry counted as relative: 1 (R_386_32, R_X86_64_64).
    const size_t entry = static_cast<size_t>(word) * (rela ? 3 : 2);
    const size_t last = ElfFileOffset(b, is64, table) + static_cast<size_t>(count - 1) * entry;
    b.at(last + static_cast<size_t>(word)) = 1;
    const std::string problem = CheckModuleFile(b.data(), b.size()).problem;
    EXPECT_NE(problem.find("entry " + std::to_string(count - 1) + " has type 1, but the dynamic section counts its first " +
                           std::to_string(count) + " entries as relative relocations"),
              std::string::npos)
        << problem;
}

}  // namespace
