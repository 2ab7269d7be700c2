// The module-file check (host/module_file_check.h), which reads a file's
// headers before the system loader sees them: every bad file of
// tests/support/bad_module_files.h is refused with the words that say what
// is wrong; an ELF file is a module only as a shared object, a PE file only
// with its DLL bit; only the leg's machine and class are a module; the
// relocations the dynamic section counts as relative must be relative; the
// size of an ELF file's symbol table, which no section header gives
// (DT_HASH counts the symbols, DT_GNU_HASH reaches only the hashed ones and
// those below its symoffset, so a relocation may name a symbol beyond them
// as long as the table has room for it), on small ELF files made here of
// both classes; and the module whose entry points were compiled without C
// linkage, refused for the exports it lacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "host/module_file_check.h"
#include "host/module_library.h"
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

// --- the symbol table's size -------------------------------------------------

// One loadable, writable segment at address 0 that holds the whole file:
// the ELF header, the program headers, the hash table, the symbol table with
// the string table right after it, the relocations, the dynamic section and
// the words the relocations write. Symbol 0 is the null symbol; symbols 1 to
// symoffset - 1 are undefined (imports, unhashed); the `hashed` after them
// are defined, exported functions named "h0", "h1", ...
struct ElfLayout {
    bool is64 = true;        // set for each case by BothClasses
    uint32_t symbols = 1;    // entries of the symbol table
    uint32_t symoffset = 1;  // DT_GNU_HASH's first hashed symbol
    uint32_t hashed = 0;     // DT_GNU_HASH's hashed symbols; none: its one bucket is empty
    bool sysv_hash = false;  // DT_HASH (nchain = symbols) in place of DT_GNU_HASH
    uint32_t named[3] = {};    // the symbol each relocation names ...
    uint32_t relocations = 0;  // ... of these many
};

class ElfWriter {
public:
    explicit ElfWriter(bool is64) : is64_(is64) {}
    size_t size() const { return bytes_.size(); }
    void Align() {
        while (bytes_.size() % 8 != 0) bytes_.push_back(0);
    }
    size_t Put(uint64_t value, int width) {
        const size_t at = bytes_.size();
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return at;
    }
    size_t Word(uint64_t value) { return Put(value, is64_ ? 8 : 4); }
    void Set(size_t at, uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
    void SetWord(size_t at, uint64_t value) { Set(at, value, is64_ ? 8 : 4); }
    void Text(const std::string& text) {
        for (const char c : text) bytes_.push_back(static_cast<uint8_t>(c));
        bytes_.push_back(0);
    }
    std::vector<uint8_t> bytes_;

private:
    bool is64_;
};

std::vector<uint8_t> MakeElf(const ElfLayout& s) {
    ElfWriter w(s.is64);
    // ELF header: e_ident, e_type ET_DYN, e_machine, e_version, e_entry,
    // e_phoff, e_shoff, e_flags, e_ehsize, e_phentsize, e_phnum, e_shentsize,
    // e_shnum, e_shstrndx.
    const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', static_cast<uint8_t>(s.is64 ? 2 : 1), 1, 1};
    for (const uint8_t b : ident) w.Put(b, 1);
    w.Put(3, 2);
    w.Put(s.is64 ? 62 : 3, 2);
    w.Put(1, 4);
    w.Word(0);
    const size_t phoff_at = w.Word(0);
    w.Word(0);
    w.Put(0, 4);
    w.Put(s.is64 ? 64 : 52, 2);
    w.Put(s.is64 ? 56 : 32, 2);
    w.Put(2, 2);
    w.Put(0, 2);
    w.Put(0, 2);
    w.Put(0, 2);
    // Program headers, filled in at the end.
    w.SetWord(phoff_at, w.size());
    const size_t load_ph = w.size();
    for (int i = 0; i < (s.is64 ? 112 : 64); ++i) w.Put(0, 1);
    const size_t dynamic_ph = load_ph + (s.is64 ? 56 : 32);

    // The hash table.
    w.Align();
    const size_t hash = w.size();
    if (s.sysv_hash) {
        w.Put(1, 4);          // nbucket
        w.Put(s.symbols, 4);  // nchain
        w.Put(0, 4);          // bucket 0: empty
        for (uint32_t i = 0; i < s.symbols; ++i) w.Put(0, 4);
    } else {
        const uint32_t nbuckets = s.hashed >= 2 ? 2 : 1;
        w.Put(nbuckets, 4);
        w.Put(s.symoffset, 4);
        w.Put(1, 4);  // bloom words
        w.Put(6, 4);  // bloom shift
        w.Word(~uint64_t{0});
        // Bucket 0 starts at the first hashed symbol, bucket 1 (when there
        // are two) at the second; their chains end at the first symbol and at
        // the last.
        w.Put(s.hashed > 0 ? s.symoffset : 0, 4);
        if (nbuckets == 2) w.Put(s.symoffset + 1, 4);
        for (uint32_t i = 0; i < s.hashed; ++i) w.Put(i == 0 || i + 1 == s.hashed ? 1 : 0, 4);
    }

    // The symbol table, its names in the string table right after it.
    w.Align();
    const size_t symtab = w.size();
    const size_t syment = s.is64 ? 24 : 16;
    std::vector<std::string> names(s.symbols);
    std::string strings(1, '\0');
    std::vector<uint32_t> name_at(s.symbols, 0);
    for (uint32_t i = 1; i < s.symbols; ++i) {
        const bool defined = i >= s.symoffset && i < s.symoffset + s.hashed;
        names[i] = defined ? "h" + std::to_string(i - s.symoffset) : "u" + std::to_string(i);
        name_at[i] = static_cast<uint32_t>(strings.size());
        strings += names[i] + '\0';
    }
    for (uint32_t i = 0; i < s.symbols; ++i) {
        const bool defined = i >= s.symoffset && i < s.symoffset + s.hashed;
        const uint64_t info = i == 0 ? 0 : (1u << 4) | (defined ? 2u : 0u);  // STB_GLOBAL, STT_FUNC or STT_NOTYPE
        const uint64_t shndx = defined ? 1 : 0;
        if (s.is64) {  // st_name, st_info, st_other, st_shndx, st_value, st_size
            w.Put(name_at[i], 4);
            w.Put(info, 1);
            w.Put(0, 1);
            w.Put(shndx, 2);
            w.Put(0, 8);
            w.Put(0, 8);
        } else {  // st_name, st_value, st_size, st_info, st_other, st_shndx
            w.Put(name_at[i], 4);
            w.Put(0, 4);
            w.Put(0, 4);
            w.Put(info, 1);
            w.Put(0, 1);
            w.Put(shndx, 2);
        }
    }
    const size_t strtab = w.size();
    EXPECT_EQ(strtab, symtab + s.symbols * syment);
    for (const char c : strings) w.Put(static_cast<uint8_t>(c), 1);

    // The relocations (DT_RELA on x86-64, DT_REL on i386), each writing one
    // word of the data at the end.
    w.Align();
    const size_t relocation_table = w.size();
    std::vector<size_t> targets;
    for (uint32_t r = 0; r < s.relocations; ++r) {
        const uint32_t symbol = s.named[r];
        targets.push_back(w.Word(0));
        const uint64_t type = 6;  // R_X86_64_GLOB_DAT, R_386_GLOB_DAT
        w.Word(s.is64 ? (uint64_t{symbol} << 32) | type : (uint64_t{symbol} << 8) | type);
        if (s.is64) w.Word(0);
    }
    const size_t relocation_bytes = w.size() - relocation_table;

    // The dynamic section.
    w.Align();
    const size_t dynamic = w.size();
    const uint64_t entries[][2] = {
        {5, strtab},                              // DT_STRTAB
        {10, strings.size()},                     // DT_STRSZ
        {6, symtab},                              // DT_SYMTAB
        {11, syment},                             // DT_SYMENT
        {s.sysv_hash ? 4u : 0x6FFFFEF5u, hash},   // DT_HASH, DT_GNU_HASH
        {s.is64 ? 7u : 17u, relocation_table},    // DT_RELA, DT_REL
        {s.is64 ? 8u : 18u, relocation_bytes},    // DT_RELASZ, DT_RELSZ
        {s.is64 ? 9u : 19u, s.is64 ? 24u : 8u},   // DT_RELAENT, DT_RELENT
        {0, 0},                                   // DT_NULL
    };
    for (const auto& e : entries) {
        w.Word(e[0]);
        w.Word(e[1]);
    }
    const size_t dynamic_bytes = w.size() - dynamic;

    // The words the relocations write.
    for (size_t i = 0; i < targets.size(); ++i) w.SetWord(targets[i], w.Word(0));

    // PT_LOAD (read and write) over the whole file, PT_DYNAMIC over the dynamic section.
    const auto header = [&](size_t at, uint32_t type, uint32_t flags, uint64_t offset, uint64_t filesz) {
        w.Set(at, type, 4);
        if (s.is64) {  // p_type, p_flags, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_align
            w.Set(at + 4, flags, 4);
            for (const size_t field : {8, 16, 24}) w.Set(at + field, offset, 8);
            for (const size_t field : {32, 40}) w.Set(at + field, filesz, 8);
        } else {  // p_type, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_flags, p_align
            for (const size_t field : {4, 8, 12}) w.Set(at + field, offset, 4);
            for (const size_t field : {16, 20}) w.Set(at + field, filesz, 4);
            w.Set(at + 24, flags, 4);
        }
    };
    header(load_ph, 1, 6, 0, w.size());
    header(dynamic_ph, 2, 6, dynamic, dynamic_bytes);
    return w.bytes_;
}

struct SymbolCase {
    std::string name;
    ElfLayout layout;
    std::string problem;  // "" when the file passes; else a part of the problem
    std::vector<std::string> exports;  // when it passes
};

void PrintTo(const SymbolCase& c, std::ostream* os) { *os << c.name; }

class ElfSymbolCount : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(ElfSymbolCount, RelocationsNameSymbolsTheTableHas) {
    const SymbolCase& c = GetParam();
    const std::vector<uint8_t> file = MakeElf(c.layout);
    const standin::ModuleFileLinks links = standin::ReadModuleFileLinks(
        file.data(), file.size(), c.layout.is64 ? ModuleFormat::Elf64X86_64 : ModuleFormat::Elf32I386);
    if (c.problem.empty()) {
        ASSERT_TRUE(links.check.ok) << links.check.problem;
        EXPECT_EQ(links.exports, c.exports);
    } else {
        EXPECT_FALSE(links.check.ok);
        EXPECT_NE(links.check.problem.find(c.problem), std::string::npos) << links.check.problem;
    }
}

const SymbolCase kSymbolCases[] = {
    // Symbols 1-3 unhashed, 4-7 hashed through two buckets: the count is
    // 8, reached through the chain of the higher bucket to its end.
    {"UnhashedAndHashed", {true, 8, 4, 4, false, {1, 3, 7}, 3}, "", {"h0", "h1", "h2", "h3"}},
    {"PastTheHashedSymbols",
     {true, 8, 4, 4, false, {8}, 1},
     "entry 0 names symbol 8 of a symbol table (DT_SYMTAB) of at most 8 symbols, up to the string table "
     "(DT_STRTAB) at 0x",
     {}},
    // No symbol hashed (the linker's symoffset is then 1): the imports
    // the relocations name are there all the same.
    {"NoneHashed", {true, 6, 1, 0, false, {1, 5, 3}, 3}, "", {}},
    {"NoneHashedPastTheRoom",
     {true, 6, 1, 0, false, {2, 6}, 2},
     "entry 1 names symbol 6 of a symbol table (DT_SYMTAB) of at most 6 symbols, up to the string table "
     "(DT_STRTAB)",
     {}},
    // DT_HASH counts them: one past its nchain is an error.
    {"HashCounts", {true, 6, 1, 0, true, {5}, 1}, "", {}},
    {"PastTheHashCount", {true, 6, 1, 0, true, {6}, 1}, "entry 0 names symbol 6 of a symbol table (DT_SYMTAB) of 6", {}},
};

// Each case as a 64-bit and as a 32-bit file.
std::vector<SymbolCase> BothClasses() {
    std::vector<SymbolCase> both;
    for (const bool is64 : {true, false})
        for (SymbolCase c : kSymbolCases) {
            c.layout.is64 = is64;
            c.name += is64 ? "Elf64" : "Elf32";
            both.push_back(c);
        }
    return both;
}

INSTANTIATE_TEST_SUITE_P(ModuleFileCheck, ElfSymbolCount, ::testing::ValuesIn(BothClasses()),
                         [](const ::testing::TestParamInfo<SymbolCase>& info) { return info.param.name; });

#if defined(SE_FIXTURE_DIR)
// A library whose entry points were compiled without C linkage is no
// module: the host names both missing exports, and the C++ names the file
// exports in their place; never its relocations, which are sound.
struct CxxCase {
    const char* fixture;
    std::vector<std::string> said;  // each in the message
};

void PrintTo(const CxxCase& c, std::ostream* os) { *os << c.fixture; }

class CxxEntryPoints : public ::testing::TestWithParam<CxxCase> {};

TEST_P(CxxEntryPoints, AreNamedAsMissingExports) {
    standin::ModuleLibrary::Error error = standin::ModuleLibrary::Error::None;
    std::string message;
    const std::unique_ptr<standin::ModuleLibrary> lib =
        standin::ModuleLibrary::Load(FixtureFile(GetParam().fixture), &error, &message);
    EXPECT_FALSE(lib);
    EXPECT_EQ(error, standin::ModuleLibrary::Error::MissingExport) << message;
    for (const std::string& said : GetParam().said) EXPECT_NE(message.find(said), std::string::npos) << message;
    EXPECT_EQ(message.find("relocation"), std::string::npos) << message;
}

const CxxCase kCxxCases[] = {
#if !defined(_WIN32)
    // A module (se_add_module) whose export list finds neither: nothing is
    // exported, and its GNU hash table hashes no symbol.
    {"fx_cxx_entries", {"is not a module: it does not export 'getModuleProperties' or 'makeModule'"}},
#endif
    {"fx_cxx_exports",
     {"it does not export 'getModuleProperties' or 'makeModule'; it exports _Z19getModulePropertiesiPv and "
      "_Z10makeModuleiiPv",
      ", C++ names for getModuleProperties and makeModule: declare the entry points extern \"C\""}},
};

INSTANTIATE_TEST_SUITE_P(ModuleFileCheck, CxxEntryPoints, ::testing::ValuesIn(kCxxCases),
                         [](const ::testing::TestParamInfo<CxxCase>& info) { return std::string(info.param.fixture); });
#endif

}  // namespace
