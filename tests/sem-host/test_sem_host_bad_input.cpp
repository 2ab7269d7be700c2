// sem-host info and run on what a new user feeds them by mistake: files that
// are not modules (large ones among them, and ones the loader refuses),
// modules that break the rules (tests/fixtures/), and CSV input with bytes
// that are not text. Each case gives its exit code and one line on stderr
// that says what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/process/child_process.h"
#include "tests/support/sem_host_run.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

using semtool_test::FixtureFile;
using semtool_test::Json;
using semtool_test::Lines;
using semtool_test::ParseJson;
using semtool_test::ModuleFile;
using semtool_test::SemHost;
using semtool_test::ToolRun;

std::string Describe(const std::vector<std::string>& args) {
    std::string what;
    for (const std::string& a : args) what += " [" + a + "]";
    return what;
}

// The tool's own message is the last line of stderr, and the only one that
// starts with "sem-host: " (a module may print before it).
void ExpectOneMessage(const ToolRun& run, const std::vector<std::string>& said) {
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty()) << "stderr is empty";
    size_t ours = 0;
    for (const std::string& line : lines) ours += line.rfind("sem-host: ", 0) == 0;
    EXPECT_EQ(ours, 1u) << run.err;
    EXPECT_EQ(lines.back().rfind("sem-host: ", 0), 0u) << run.err;
    for (const std::string& s : said) EXPECT_NE(lines.back().find(s), std::string::npos) << s << " in " << run.err;
}

// Little-endian fields of a file image.
uint64_t Get(const std::string& bytes, size_t offset, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width && offset + i < bytes.size(); ++i)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return v;
}

std::string Put(std::string bytes, size_t offset, unsigned width, uint64_t v) {
    for (unsigned i = 0; i < width && offset + i < bytes.size(); ++i) bytes[offset + i] = static_cast<char>(v >> (8 * i));
    return bytes;
}

#if defined(_WIN32)
// Where the last section's data ends in the file.
size_t LoadedEnd(const std::string& pe) {
    const size_t header = static_cast<size_t>(Get(pe, 0x3C, 4));
    const size_t table = header + 24 + static_cast<size_t>(Get(pe, header + 20, 2));
    size_t end = 0;
    for (uint64_t i = 0; i < Get(pe, header + 6, 2); ++i) {
        const size_t s = table + static_cast<size_t>(i) * 40;
        end = std::max(end, static_cast<size_t>(Get(pe, s + 20, 4) + Get(pe, s + 16, 4)));
    }
    return end;
}

// The file offset of an address relative to the image (RVA), by the section table.
size_t PeOffset(const std::string& pe, uint64_t rva) {
    const size_t header = static_cast<size_t>(Get(pe, 0x3C, 4));
    const size_t table = header + 24 + static_cast<size_t>(Get(pe, header + 20, 2));
    for (uint64_t i = 0; i < Get(pe, header + 6, 2); ++i) {
        const size_t s = table + static_cast<size_t>(i) * 40;
        const uint64_t address = Get(pe, s + 12, 4), size = std::max(Get(pe, s + 8, 4), Get(pe, s + 16, 4));
        if (rva >= address && rva < address + size) return static_cast<size_t>(Get(pe, s + 20, 4) + rva - address);
    }
    return 0;
}

// The module with the DLL it imports as `dll` (any case) imported as `name`
// instead, a name no longer than the old one; "" when it imports no `dll`.
std::string PeWithImportRenamed(const std::string& pe, const std::string& dll, const std::string& name) {
    const size_t header = static_cast<size_t>(Get(pe, 0x3C, 4));
    const size_t imports = PeOffset(pe, Get(pe, header + 24 + 104, 4));  // data directory 1
    for (size_t d = imports; imports != 0 && Get(pe, d + 12, 4) != 0; d += 20) {
        const size_t at = PeOffset(pe, Get(pe, d + 12, 4));
        const std::string old = pe.c_str() + at;
        if (old.size() != dll.size() || !std::equal(old.begin(), old.end(), dll.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            continue;
        std::string out = pe;
        out.replace(at, name.size(), name);
        out[at + name.size()] = '\0';
        return name.size() <= old.size() ? out : "";
    }
    return "";
}
#else
constexpr bool kElf64 = sizeof(void*) == 8;
constexpr unsigned kWord = kElf64 ? 8 : 4;

// Where the last loaded segment's data ends in the file (debug sections may follow).
size_t LoadedEnd(const std::string& elf) {
    const uint64_t phoff = Get(elf, kElf64 ? 32 : 28, kWord);
    const uint64_t phentsize = Get(elf, kElf64 ? 54 : 42, 2), phnum = Get(elf, kElf64 ? 56 : 44, 2);
    size_t end = 0;
    for (uint64_t i = 0; i < phnum; ++i) {
        const size_t p = static_cast<size_t>(phoff + i * phentsize);
        if (Get(elf, p, 4) != 1) continue;  // PT_LOAD
        end = std::max(end, static_cast<size_t>(Get(elf, p + (kElf64 ? 8 : 4), kWord) +
                                                Get(elf, p + (kElf64 ? 32 : 16), kWord)));
    }
    return end;
}

// The module with the string table of its dynamic section moved out of every
// loaded segment.
std::string ElfWithStringTableOutside(const std::string& elf) {
    const uint64_t phoff = Get(elf, kElf64 ? 32 : 28, kWord);
    const uint64_t phentsize = Get(elf, kElf64 ? 54 : 42, 2), phnum = Get(elf, kElf64 ? 56 : 44, 2);
    for (uint64_t i = 0; i < phnum; ++i) {
        const size_t p = static_cast<size_t>(phoff + i * phentsize);
        if (Get(elf, p, 4) != 2) continue;  // PT_DYNAMIC
        const uint64_t offset = Get(elf, p + (kElf64 ? 8 : 4), kWord);
        const uint64_t size = Get(elf, p + (kElf64 ? 32 : 16), kWord);
        for (uint64_t e = 0; e + 2 * kWord <= size; e += 2 * kWord)
            if (Get(elf, static_cast<size_t>(offset + e), kWord) == 5)  // DT_STRTAB
                return Put(elf, static_cast<size_t>(offset + e + kWord), kWord, 0x7FFF0000u);
    }
    return "";
}

// The offset of the first program header of `type` after `after` (-1: any), or 0.
size_t ProgramHeader(const std::string& elf, uint32_t type, size_t after = 0) {
    const uint64_t phoff = Get(elf, kElf64 ? 32 : 28, kWord);
    const uint64_t phentsize = Get(elf, kElf64 ? 54 : 42, 2), phnum = Get(elf, kElf64 ? 56 : 44, 2);
    for (uint64_t i = 0; i < phnum; ++i) {
        const size_t p = static_cast<size_t>(phoff + i * phentsize);
        if (p > after && Get(elf, p, 4) == type) return p;
    }
    return 0;
}
constexpr uint32_t kPtLoad = 1, kPtGnuRelro = 0x6474E552;
size_t VaddrField(size_t p) { return p + (kElf64 ? 16 : 8); }
size_t MemszField(size_t p) { return p + (kElf64 ? 40 : 20); }

// The module whose first loadable segment runs 16 bytes into the second.
std::string ElfWithOverlappingLoads(const std::string& elf) {
    const size_t first = ProgramHeader(elf, kPtLoad), second = ProgramHeader(elf, kPtLoad, first);
    const uint64_t reach = Get(elf, VaddrField(second), kWord) + 16 - Get(elf, VaddrField(first), kWord);
    return Put(elf, MemszField(first), kWord, reach);
}

// The module whose RELRO range is 1 MiB larger than the segment that holds it.
std::string ElfWithOversizedRelro(const std::string& elf) {
    const size_t relro = ProgramHeader(elf, kPtGnuRelro);
    return Put(elf, MemszField(relro), kWord, Get(elf, MemszField(relro), kWord) + (1u << 20));
}

// The value of the first dynamic entry with `tag`, and where it lies in the file.
size_t DynamicEntry(const std::string& elf, uint64_t tag) {
    const size_t p = ProgramHeader(elf, 2);  // PT_DYNAMIC
    const uint64_t offset = Get(elf, p + (kElf64 ? 8 : 4), kWord), size = Get(elf, p + (kElf64 ? 32 : 16), kWord);
    for (uint64_t e = 0; e + 2 * kWord <= size; e += 2 * kWord)
        if (Get(elf, static_cast<size_t>(offset + e), kWord) == tag) return static_cast<size_t>(offset + e + kWord);
    return 0;
}

// The file offset of the first relocation of the module's DT_RELA or DT_REL
// table (the file part of the first segment holds it at its address).
size_t FirstRelocation(const std::string& elf) {
    const size_t at = DynamicEntry(elf, kElf64 ? 7 : 17);  // DT_RELA, DT_REL
    return at == 0 ? 0 : static_cast<size_t>(Get(elf, at, kWord));
}

// Its first relocation aimed at the ELF header (read-only, in the first segment).
std::string ElfWithRelocationIntoHeaders(const std::string& elf) {
    return Put(elf, FirstRelocation(elf), kWord, 0x10);
}

// Its first version need (DT_VERNEED) with its version records moved far
// out of the file (the first segment, which holds it, starts at address 0).
std::string ElfWithVersionRecordsOutside(const std::string& elf) {
    const size_t at = DynamicEntry(elf, 0x6FFFFFFE);  // DT_VERNEED
    return at == 0 ? "" : Put(elf, static_cast<size_t>(Get(elf, at, kWord)) + 8, 4, 0x7FFF0000u);
}

// Its first relocation naming a symbol far past the symbol table.
std::string ElfWithRelocationSymbolOutOfRange(const std::string& elf) {
    const size_t info = FirstRelocation(elf) + kWord;
    return kElf64 ? Put(elf, info + 4, 4, 0x00FFFFFFu) : Put(elf, info + 1, 3, 0x00FFFFFFu);
}

// Its first needed library (DT_NEEDED) renamed to `name`, no longer than the
// old name (the string table lies in the first segment, which starts at
// address 0); "" when it has none.
std::string ElfWithNeededRenamed(const std::string& elf, const std::string& name) {
    const size_t strtab = DynamicEntry(elf, 5), needed = DynamicEntry(elf, 1);  // DT_STRTAB, DT_NEEDED
    if (strtab == 0 || needed == 0) return "";
    const size_t at = static_cast<size_t>(Get(elf, strtab, kWord) + Get(elf, needed, kWord));
    if (elf.find('\0', at) - at < name.size()) return "";
    std::string out = elf;
    out.replace(at, name.size(), name);
    out[at + name.size()] = '\0';
    return out;
}

// Its first undefined global symbol of the dynamic symbol table renamed (its
// first letter made a 'Q'), a symbol no library defines; "" when it has none.
std::string ElfWithUnknownSymbol(const std::string& elf) {
    const uint64_t shoff = Get(elf, kElf64 ? 40 : 32, kWord);
    const uint64_t shentsize = Get(elf, kElf64 ? 58 : 46, 2), shnum = Get(elf, kElf64 ? 60 : 48, 2);
    const auto offset_of = [&](uint64_t section) {
        return Get(elf, static_cast<size_t>(shoff + section * shentsize + (kElf64 ? 24 : 16)), kWord);
    };
    const uint64_t entsize = kElf64 ? 24 : 16;
    for (uint64_t i = 0; i < shnum; ++i) {
        const size_t s = static_cast<size_t>(shoff + i * shentsize);
        if (Get(elf, s + 4, 4) != 11) continue;  // SHT_DYNSYM
        const uint64_t symbols = offset_of(i), size = Get(elf, s + (kElf64 ? 32 : 20), kWord);
        const uint64_t names = offset_of(Get(elf, s + (kElf64 ? 40 : 24), 4));  // sh_link: its string table
        for (uint64_t e = entsize; e + entsize <= size; e += entsize) {
            const size_t sym = static_cast<size_t>(symbols + e);
            const uint64_t name = Get(elf, sym, 4), bind = Get(elf, sym + (kElf64 ? 4 : 12), 1) >> 4;
            if (Get(elf, sym + (kElf64 ? 6 : 14), 2) == 0 && bind == 1 && name != 0)  // SHN_UNDEF, STB_GLOBAL
                return Put(elf, static_cast<size_t>(names + name), 1, 'Q');
        }
    }
    return "";
}
#endif

// A scratch directory of the test's own.
std::string MakeDirectory(const std::string& name) {
#if defined(_WIN32)
    CreateDirectoryW(semtool_test::Wide(name).c_str(), nullptr);
#else
    mkdir(name.c_str(), 0755);
#endif
    return name;
}

void RemoveDirectory(const std::string& name) {
#if defined(_WIN32)
    RemoveDirectoryW(semtool_test::Wide(name).c_str());
#else
    rmdir(name.c_str());
#endif
}

TEST(SemHostBadFiles, EachIsRefusedBeforeLoadingWithWhatIsWrong) {
    const std::string module = semtool_test::ReadFile(ModuleFile());
    ASSERT_GT(module.size(), 20000u);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> said;
    };
    const std::string size_text = std::to_string(module.size());
    std::vector<Case> cases = {
        {"empty", "", {"an empty file"}},
#if defined(_WIN32)
        {"text", "this is a text file, not a module\n", {"not a PE file (it starts with the bytes 74 68 69 73)"}},
        {"an ELF file", std::string("\x7F" "ELF", 4) + std::string(60, '\0'), {"an ELF file, not a PE file"}},
        {"cut in the DOS header", module.substr(0, 32), {"truncated: the DOS header ends at byte 64, the file has 32"}},
        {"cut in the PE header", module.substr(0, Get(module, 0x3C, 4) + 30), {"truncated: the optional header ends at byte"}},
        {"cut in the section table", module.substr(0, Get(module, 0x3C, 4) + 24 + 224 + 60), {"truncated: the headers end at byte"}},
        {"cut at 4 KiB", module.substr(0, 4096), {"truncated", ": section ", " data ", "the file has 4096"}},
        {"cut at 12 KiB", module.substr(0, 12288), {"truncated", ": section ", "the file has 12288"}},
        {"cut just before the end of the sections", module.substr(0, LoadedEnd(module) - 16),
         {"truncated: section ", "the file has " + std::to_string(LoadedEnd(module) - 16)}},
        {"PE header offset past the end", Put(module, 0x3C, 4, 0x7FFFFF00u),
         {"truncated or corrupt: the PE header starts at byte 2147483392, the file has " + size_text}},
        {"a 64-bit machine", Put(module, Get(module, 0x3C, 4) + 4, 2, 0x8664u), {"a PE file for machine 0x8664, not i386 (0x14C)"}},
        {"exports outside the image",
         Put(module, Get(module, 0x3C, 4) + 24 + 96, 4, Get(module, Get(module, 0x3C, 4) + 24 + 56, 4) + 0x1000),
         {"the export directory (RVA 0x", "lies outside the image"}},
#else
        {"text", "this is a text file, not a module\n", {"not an ELF file (it starts with the bytes 74 68 69 73)"}},
        {"a PE file", "MZ" + std::string(62, '\0'), {"a PE file (a Windows DLL), not an ELF file; this sem-host loads a"}},
        {"cut in the ELF header", module.substr(0, 32),
         {"truncated: the ELF header ends at byte " + std::to_string(kElf64 ? 64 : 52) + ", the file has 32"}},
        {"cut in the program headers", module.substr(0, 200), {"truncated: program headers end at byte", "the file has 200"}},
        {"cut at 4 KiB", module.substr(0, 4096), {"truncated", ": segment ", " (PT_LOAD) ", "the file has 4096"}},
        {"cut at 12 KiB", module.substr(0, 12288), {"truncated", ": segment ", "the file has 12288"}},
        {"cut just before the end of the segments", module.substr(0, LoadedEnd(module) - 16),
         {"truncated: segment ", "the file has " + std::to_string(LoadedEnd(module) - 16)}},
        {"program header offset past the end", Put(module, kElf64 ? 32 : 28, kWord, 0x7FFFFF00u),
         {"truncated or corrupt: program headers start at byte 2147483392, the file has " + size_text}},
        {"the other ELF class", Put(module, 4, 1, kElf64 ? 1 : 2),
         {std::string("an ELF file of class ") + (kElf64 ? "32-bit, not 64-bit" : "64-bit, not 32-bit")}},
        {"string table outside", ElfWithStringTableOutside(module),
         {"the dynamic section's string table (DT_STRTAB) (address 0x7FFF0000", "lies outside the file's loaded segments"}},
        {"a loadable segment over the next", ElfWithOverlappingLoads(module),
         {"corrupt program header: segment 1 (PT_LOAD) at address 0x",
          "lies below the end of the loadable segment before it"}},
        {"a RELRO range larger than its segment", ElfWithOversizedRelro(module),
         {"corrupt program header: segment ", " (PT_GNU_RELRO) at address 0x",
          "lies outside the loadable segment that holds it"}},
        {"a relocation into the headers", ElfWithRelocationIntoHeaders(module),
         {"relocations (DT_REL", "entry 0 writes to address 0x10, in a read-only segment"}},
        {"version records outside", ElfWithVersionRecordsOutside(module),
         {"the dynamic section's DT_VERNEED entry 0's version record 0 (address 0x",
          "lies outside the file's loaded segments"}},
        {"a relocation naming a symbol past the table", ElfWithRelocationSymbolOutOfRange(module),
         {"relocations (DT_REL", "entry 0 names symbol 16777215 of a symbol table (DT_SYMTAB) of "}},
#endif
    };
#if !defined(_WIN32)
    // A name with a line feed is shown on one line; a long one is cut.
    {
        const std::string file = semtool_test::ScratchFile("line\nfeed.sem");
        semtool_test::WriteFile(file, "text\n");
        const ToolRun run = SemHost({"info", file});
        semtool_test::RemoveFile(file);
        EXPECT_EQ(run.code, 3) << run.err;
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        ExpectOneMessage(run, {"line\\x0Afeed.sem' is not a module file: not an ELF file"});
        const std::string long_name = std::string(2000, 'a') + "/" + std::string(2000, 'b') + "/" + std::string(1200, 'c');
        const ToolRun long_run = SemHost({"info", long_name});
        EXPECT_EQ(long_run.code, 3) << long_run.err;
        EXPECT_LT(long_run.err.size(), 1300u);
        ExpectOneMessage(long_run, {"cannot load '" + std::string(1024, 'a').substr(0, 1000), "...' (5202 bytes) as a module: "});
    }
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = semtool_test::ScratchFile("bad.sem");
        semtool_test::WriteFile(file, c.bytes);
        for (const char* command : {"info", "run"}) {
            const ToolRun run = SemHost({command, file, "--json"});
            EXPECT_EQ(run.code, 3) << command << ": " << run.err;
            EXPECT_EQ(run.out, "");
            std::vector<std::string> said = c.said;
            said.push_back("'" + file + "' is not a module file: ");
            ExpectOneMessage(run, said);
        }
        semtool_test::RemoveFile(file);
    }

    // Files that are not regular files are refused before anything reads
    // them: a FIFO would block the open, a device or a file of the system
    // has no size to go by.
#if defined(_WIN32)
    const std::vector<std::string> special = {"NUL"};
#else
    const std::string fifo = semtool_test::ScratchFile("fifo.sem");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> special = {fifo, "/dev/zero", "/proc/self/status"};
#endif
    for (const std::string& file : special) {
        SCOPED_TRACE(file);
        const ToolRun run = SemHost({"info", file, "--timeout", "0"});
        EXPECT_EQ(run.code, 3) << run.err;
        ExpectOneMessage(run, {"cannot load '" + file + "' as a module: it is not a regular file"});
    }
#if !defined(_WIN32)
    semtool_test::RemoveFile(fifo);
#endif

    // A directory.
    const std::string directory = MakeDirectory(semtool_test::ScratchFile("folder.sem"));
    const ToolRun run = SemHost({"info", directory});
    EXPECT_EQ(run.code, 3) << run.err;
    ExpectOneMessage(run, {"cannot load '" + directory + "' as a module: it is a directory"});
    RemoveDirectory(directory);
}

TEST(SemHostBadFiles, ANameBeyondAsciiLoads) {
    const std::string file = semtool_test::ScratchFile("m\xC3\xB3" "dulo_\xCE\xBB_\xE6\xA8\xA1\xE5\x9D\x97.sem");
    semtool_test::WriteFile(file, semtool_test::ReadFile(ModuleFile()));
    const ToolRun run = SemHost({"info", file, "--json"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ParseJson(run.out)["file"].text, file);
    EXPECT_EQ(ParseJson(run.out)["descriptor"]["identifier"].text, "Quorvel_GUI-Amb");
    // validate hands the name to its children as it is (on win32 too).
    const ToolRun validate = SemHost({"validate", file, "--json", "--only", "load.*"});
    EXPECT_EQ(validate.code, 0) << validate.err;
    EXPECT_EQ(ParseJson(validate.out)["file"].text, file);
    semtool_test::RemoveFile(file);
}

// What the loader or the system says of a file it refuses reaches stderr as
// one line: line breaks and tabs as spaces, other control bytes as '?'.
TEST(SemHostBadFiles, TheLoadersMessageIsOneLine) {
    const std::string module = semtool_test::ReadFile(ModuleFile());
    struct Case {
        const char* name;
        std::string file;
        bool write;          // write `bytes` as `file` (else it is there already, or nowhere)
        std::string bytes;
        std::vector<std::string> said;
        std::string helper;  // a file written next to it for the case, and its bytes
        std::string helper_bytes;
    };
    std::vector<Case> cases;
#if defined(_WIN32)
    // The loader's "module not found" for a DLL the module imports, which
    // loads only with a DLL that cannot be found; and the system's message
    // for a file that is not there (FormatMessage texts end in CR LF).
    // The helper DLL, fx_imports_missing's file, lies in the working
    // directory, where the loader looks; its name is no longer than
    // "msvcrt.dll", whose place it takes.
    const std::string chained = semtool_test::ScratchFile("imports_chained.sem");
    const std::string helper = "h" + std::to_string(GetCurrentProcessId() % 100000) + ".dll";
    cases.push_back({"a DLL it imports needs one that cannot be found", chained, true,
                     PeWithImportRenamed(module, "msvcrt.dll", helper),
                     {"cannot load '" + chained + "' as a module: Windows error 126 (", ".)"}, helper,
                     semtool_test::ReadFile(FixtureFile("fx_imports_missing"))});
    cases.push_back({"a DLL it imports cannot be found", FixtureFile("fx_imports_missing"), false, "",
                     {"fx_imports_missing.sem' as a module: it imports fx_missing_helper.dll, which cannot be found "
                      "(Windows error 126)"}, "", ""});
    // The names of the DLLs it imports are the file's bytes.
    const std::string odd_import = semtool_test::ScratchFile("odd_import.sem");
    cases.push_back({"a DLL it imports, named with a line feed, cannot be found", odd_import, true,
                     PeWithImportRenamed(module, "KERNEL32.dll", "KE\nREL32.dll"),
                     {"it imports KE\\x0AREL32.dll, which cannot be found (Windows error 126)"}, "", ""});
    const std::string absent = semtool_test::ScratchFile("absent.sem");
    cases.push_back({"no such file", absent, false, "",
                     {"cannot load '" + absent + "' as a module: Windows error 2 (", ".)"}, "", ""});
#else
    // dlerror names the library that cannot be found as the file names it,
    // and the module by the name it was opened with.
    const std::string needs = semtool_test::ScratchFile("needs.sem");
    cases.push_back({"a needed library named with a line feed, a tab and a control byte", needs, true,
                     ElfWithNeededRenamed(module, "lib\n\t\x01.so"),
                     {"cannot load '" + needs + "' as a module: lib ?.so: cannot open shared object file"}, "", ""});
    const std::string feed = semtool_test::ScratchFile("line\nfeed.sem");
    const std::string stem = feed.substr(0, feed.find('\n'));
    cases.push_back({"a file named with a line feed whose symbol no library defines", feed, true,
                     ElfWithUnknownSymbol(module),
                     {"cannot load '" + stem + "\\x0Afeed.sem' as a module: ./" + stem +
                      " feed.sem: undefined symbol: Q"},
                     "", ""});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.write) {
            ASSERT_FALSE(c.bytes.empty()) << "the module file has nothing to change for the case";
            semtool_test::WriteFile(c.file, c.bytes);
        }
        if (!c.helper.empty()) semtool_test::WriteFile(c.helper, c.helper_bytes);
        const ToolRun run = SemHost({"info", c.file});
        if (c.write) semtool_test::RemoveFile(c.file);
        if (!c.helper.empty()) semtool_test::RemoveFile(c.helper);
        EXPECT_EQ(run.code, 3) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        const size_t control = static_cast<size_t>(std::find_if(run.err.begin(), run.err.end(), [](char ch) {
                                   return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
                               }) - run.err.begin());
        EXPECT_EQ(control, run.err.size() - 1) << "a control byte before the line's end: " << run.err;
        EXPECT_EQ(run.err.find("  "), std::string::npos) << run.err;
        ExpectOneMessage(run, c.said);
    }
}

// The tool run with `args`, and on the Linux legs its own peak resident
// memory.
struct LargeFileRun {
    ToolRun run;
    long peak_kib = -1;  // the tool's peak resident memory, where it can be measured
};

LargeFileRun SemHostOnLargeFile(const std::vector<std::string>& args) {
    LargeFileRun result;
#if defined(_WIN32)
    result.run = SemHost(args);
#else
    const std::string out = semtool_test::ScratchFile("stdout"), err = semtool_test::ScratchFile("stderr");
    std::vector<std::string> command{SEM_HOST_FILE};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    // wait4: this child's own peak (RUSAGE_CHILDREN would take the largest
    // child of the whole test program).
    if (spawned == 0 && wait4(pid, &status, 0, &usage) == pid) {
        result.run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.peak_kib = usage.ru_maxrss;
    }
    result.run.out = semtool_test::ReadFile(out);
    result.run.err = semtool_test::ReadFile(err);
    semtool_test::RemoveFile(out);
    semtool_test::RemoveFile(err);
#endif
    return result;
}

// Makes `path` `size` bytes long without writing the bytes past its end (a
// sparse file where the file system has them).
bool Extend(const std::string& path, uint64_t size) {
#if defined(_WIN32)
    const HANDLE file = CreateFileW(semtool_test::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(file) != 0;
    CloseHandle(file);
    return ok;
#else
    return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
#endif
}

// Removes the file when the test leaves, whatever it asserted.
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() { semtool_test::RemoveFile(path); }
};

// A file as large as no module is has only its headers read: one of 512 MiB,
// sparse, with its first bytes and the page its headers name and no other,
// is answered without the tool growing near its size; one over 1 GiB is
// refused before it is read. The files lie in the test's temporary folder.
TEST(SemHostBadFiles, ALargeFileIsAnsweredWithoutBeingReadWhole) {
    const std::string module = semtool_test::ReadFile(ModuleFile());
    ASSERT_GT(module.size(), 4096u);
    const uint64_t kMiB = uint64_t{1} << 20, large = 512 * kMiB, over = (uint64_t{1} << 30) + 1;
    const uint64_t near_end = large - 3 * 4096;  // a page in the file's hole, near its end
    struct Case {
        const char* name;
        std::string start;  // the file's first bytes; the rest up to `size` is a hole
        uint64_t size;
        std::string said;
    };
    const Case cases[] = {
        {"text, then 512 MiB of nothing", "this is a text file, not a module\n", large,
#if defined(_WIN32)
         "is not a module file: not a PE file (it starts with the bytes 74 68 69 73)"},
        {"a module's headers naming a PE header near the end", Put(module.substr(0, 4096), 0x3C, 4, near_end), large,
         "is not a module file: no PE signature at byte " + std::to_string(near_end)},
#else
         "is not a module file: not an ELF file (it starts with the bytes 74 68 69 73)"},
        {"a module's headers naming program headers near the end",
         Put(module.substr(0, 4096), kElf64 ? 32 : 28, kWord, near_end), large,
         "is not a module file: an ELF file without a loadable segment (PT_LOAD)"},
#endif
        {"the module, then nothing up to 1 GiB and a byte", module, over,
         "as a module: it has 1073741825 bytes, more than a module file can have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RemovedAtEnd file{::testing::TempDir() + semtool_test::ScratchFile("large.sem")};
        semtool_test::WriteFile(file.path, c.start);
        ASSERT_TRUE(Extend(file.path, c.size)) << file.path;
        const LargeFileRun large_run = SemHostOnLargeFile({"info", file.path});
        const ToolRun& run = large_run.run;
        EXPECT_EQ(run.code, 3) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        ExpectOneMessage(run, {"'" + file.path + "' " + c.said});
#if !defined(_WIN32)
        // Far below the file's size: the pages it read, and the tool itself.
        EXPECT_GT(large_run.peak_kib, 0);
        EXPECT_LT(static_cast<uint64_t>(large_run.peak_kib), c.size / 4 / 1024) << "KiB at its peak";
#endif
    }
}

TEST(SemHostBadModules, EachEndsTheToolWithItsCodeAndTheCallItBroke) {
    struct Case {
        const char* fixture;
        std::vector<std::string> args;  // after the file
        int code;
        std::vector<std::string> said;  // in the tool's one line
    };
    const std::string pin_change = "GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, pin 1)";
    const Case cases[] = {
        {"fx_swapped_records", {}, 3,
         {"is not a module: the record that makeModule(0, MT_DSP) answered has the magic 0x5345504D (the GUI "
          "record's magic), not 0x5345504C"}},
        {"fx_bad_magic", {}, 3,
         {"the record that makeModule(0, MT_GUI) answered has the magic 0x5345504C (the DSP record's magic), not "
          "0x5345504D"}},
        {"fx_null_dispatcher", {}, 3, {"the record that makeModule(0, MT_DSP) answered has a null dispatcher"}},
        {"fx_garbage_texts", {}, 3, {"sem-host: the descriptor's identifier points at 0x", ", which cannot be read ("}},
        {"fx_garbage_pin_name", {}, 3, {"sem-host: pin 1's name (DSPOP_DESCRIBE_PIN) points at 0x30, which is not a valid address"}},
        {"fx_throwing_entry", {"--set", "X=1"}, 4,
#if defined(_WIN32)
         // The module's own runtime cannot unwind into the host: it ends in
         // std::terminate, which aborts (the runtime's own line says why).
         {"sem-host: the module crashed in " + pin_change + ": abort (SIGABRT)"}},
#else
         {"sem-host: the module threw an exception in " + pin_change +
          ": C++ exception std::runtime_error: 'the conversion table is not ready'"}},
#endif
        {"fx_gui_crash", {"--set", "X=1"}, 4,
#if defined(_WIN32)
         {"sem-host: the module crashed in " + pin_change + ": exception 0xC0000005 (access violation) writing address 0x00000040"}},
#else
         {"sem-host: the module crashed in " + pin_change + ": SIGSEGV (signal 11) at address 0x40"}},
#endif
        {"fx_gui_hang", {"--set", "X=1", "--timeout", "1"}, 4,
         {"sem-host: the module hangs in " + pin_change + ": no return within 1 s (--timeout); the tool ended it"}},
        {"fx_gui_hang", {"--csv", "--timeout", "0.5"}, 4, {"sem-host: the module hangs in ", "no return within 500 ms"}},
        // A crash at unload is seen on win32 too, where the loader would swallow it.
        {"fx_unload_crash", {"--csv"}, 4,
#if defined(_WIN32)
         {"sem-host: the module crashed while the file was unloaded (its static destructors or DllMain): exception "
          "0xC0000005 (access violation) writing address 0x00000010"}},
#else
         {"sem-host: the module crashed while the file was unloaded (its static destructors or DllMain): SIGSEGV "
          "(signal 11) at address 0x10"}},
#endif
#if defined(_WIN32)
        // A DLL it imports is not there: the line names it, not the loader's "module not found".
        {"fx_imports_missing", {}, 3,
         {"fx_imports_missing.sem' as a module: it imports fx_missing_helper.dll, which cannot be found (Windows error "
          "126)"}},
#endif
        // The handlers run on a stack of their own (lent memory's too).
        {"fx_stack_overflow", {"--set", "X=1"}, 4,
#if defined(_WIN32)
         {"sem-host: the module crashed in " + pin_change + ": exception 0xC00000FD (stack overflow)"}},
#else
         {"sem-host: the module crashed in " + pin_change + ": SIGSEGV (signal 11) at address 0x"}},
#endif
        {"fx_thread_crash", {"--set", "X=95"}, 4,
#if defined(_WIN32)
         {"sem-host: a thread the module started crashed while " + pin_change +
          " ran: exception 0xC0000005 (access violation) writing address 0x00000040"}},
#else
         {"sem-host: a thread the module started crashed while " + pin_change + " ran: SIGSEGV (signal 11) at address 0x40"}},
#endif
        // The host puts back what the module did not keep; a real host would
        // fault in its own code.
        {"fx_broken_registers", {"--set", "X=1"}, 4,
         {"sem-host: the module broke the C calling convention in " + pin_change + ": it returned with " +
#if defined(__i386__)
              "ebx 0x",
#else
              "rbx 0x",
#endif
          " -> 0xbad0"}},
        {"fx_ends_process", {"--set", "X=99"}, 4,
         {"sem-host: the module ended the process in " + pin_change + ": it called _exit(0)"}},
        {"fx_ends_process", {"--set", "X=98", "--json"}, 4,
         {"sem-host: the module ended the process in " + pin_change + ": it called exit(0)"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{c.args.empty() ? "info" : "run", FixtureFile(c.fixture)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(Describe(args));
        const ToolRun run = SemHost(args, "X\n1\n");
        EXPECT_EQ(run.code, c.code) << run.err;
        ExpectOneMessage(run, c.said);
        if (c.args.empty() || c.args[0] != "--csv") {
            EXPECT_EQ(run.out, "");
        }
    }
}

TEST(SemHostBadModules, ACrashKeepsTheTraceUpToTheCallThatCrashed) {
    const std::string trace_file = semtool_test::ScratchFile("crash.jsonl");
    const ToolRun run = SemHost({"run", FixtureFile("fx_gui_crash"), "--set", "X=1", "--trace=" + trace_file});
    const std::vector<std::string> trace = Lines(semtool_test::ReadFile(trace_file));
    semtool_test::RemoveFile(trace_file);
    EXPECT_EQ(run.code, 4) << run.err;
    ASSERT_FALSE(trace.empty());
    const Json last = ParseJson(trace.back());
    EXPECT_EQ(last["phase"].text, "call");
    EXPECT_EQ(last["name"].text, "GUIOP_PIN_CHANGED");
    EXPECT_EQ(last["index"].Int(), 1);
}

// validate --in-process: a crash of module code is exit code 4 in every leg
// (a signal, an unhandled exception, or the sanitizer's report), with a
// line that names the rule.
TEST(SemHostBadModules, AnInProcessCrashIsExitCode4) {
    const ToolRun run = SemHost({"validate", FixtureFile("fx_gui_crash"), "--in-process", "--only", "gui.*"});
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_NE(run.err.find("sem-host: validate --in-process: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" in rule gui."), std::string::npos) << run.err;
}

// A module built with a sanitizer, loaded by a tool built without: exit
// code 3 and a message that says so, before the sanitizer's runtime could
// end the process.
TEST(SemHostBadModules, ASanitizedModuleForAToolWithoutSanitizers) {
#if defined(SEM_HOST_SANITIZED_MODULE_FILE)
    for (const char* command : {"info", "validate"}) {
        SCOPED_TRACE(command);
        const ToolRun run = SemHost({command, SEM_HOST_SANITIZED_MODULE_FILE});
        EXPECT_EQ(run.code, 3) << run.err;
        const std::string said = run.out + run.err;  // validate: in the report's load.exports
        EXPECT_NE(said.find("was built with a sanitizer (it needs libasan.so"), std::string::npos) << said;
        EXPECT_EQ(said.find("AddressSanitizer"), std::string::npos) << said;
    }
#else
    GTEST_SKIP() << "this leg's tool carries the sanitizers, or its modules cannot have them";
#endif
}

// Runs the tool with `variable` (NAME=VALUE) added to its environment.
ToolRun SemHostWith(const std::string& variable, const std::vector<std::string>& args) {
    std::vector<std::string> command{SEM_HOST_FILE};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<std::string> environment = seprocess::Environment();
    environment.push_back(variable);
    seprocess::Streams streams;
    streams.output = semtool_test::ScratchFile("stdout");
    streams.error = semtool_test::ScratchFile("stderr");
    seprocess::Child child;
    ToolRun run;
    run.code = child.Start(command, streams, environment).failed ? -1 : 0;
    if (run.code == 0) {
        child.Wait();
        run.code = child.end().signalled ? 128 + child.end().signal : static_cast<int>(child.end().code);
    }
    run.out = semtool_test::WithoutCr(semtool_test::ReadFile(streams.output));
    run.err = semtool_test::WithoutCr(semtool_test::ReadFile(streams.error));
    semtool_test::RemoveFile(streams.output);
    semtool_test::RemoveFile(streams.error);
    return run;
}

TEST(SemHostBadModules, AModuleThatEndsTheProcessIsNamedAndTheRowsBeforeItStay) {
    // The rows computed before the call that ended the process reach stdout.
    const ToolRun csv = SemHost({"run", FixtureFile("fx_ends_process"), "--csv"}, "X\n1\n2\n99\n3\n");
    EXPECT_EQ(csv.code, 4) << csv.err;
    EXPECT_EQ(csv.out, "Distance,Angle\n1,0\n2,0\n");
    ExpectOneMessage(csv, {"sem-host: the module ended the process in GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, "
                           "pin 1): it called _exit(0)"});

    const ToolRun info = SemHostWith("FX_ENDS_PROCESS_IN_PROPERTIES=1", {"info", FixtureFile("fx_ends_process"), "--json"});
    EXPECT_EQ(info.code, 4) << info.err;
    EXPECT_EQ(info.out, "");
    ExpectOneMessage(info, {"sem-host: the module ended the process in getModuleProperties(0): it called exit(0)"});

    // validate, in its children and in its own process: never exit 0.
    for (const char* mode : {"--json", "--in-process"}) {
        SCOPED_TRACE(mode);
        const ToolRun validate =
            SemHostWith("FX_ENDS_PROCESS_IN_PROPERTIES=1", {"validate", FixtureFile("fx_ends_process"), mode, "--only", "load.*"});
        EXPECT_EQ(validate.code, 4) << validate.err;
        EXPECT_NE(validate.err.find("sem-host: validate: the module ended the process: it called exit(0)"),
                  std::string::npos)
            << validate.err;
    }
}

TEST(SemHostBadModules, HandlersTheModuleReplacesArePutBackAndNamed) {
    const ToolRun run = SemHost({"run", FixtureFile("fx_takes_handlers"), "--csv"}, "X\n97\n96\n");
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_EQ(run.out, "Distance,Angle\n97,0\n");
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    const std::string pin_change = "GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, pin 1)";
#if defined(_WIN32)
    EXPECT_EQ(lines[0], "sem-host: warning: the module replaced the tool's unhandled-exception filter in " +
                            pin_change + "; the tool put its own back");
#else
    EXPECT_EQ(lines[0], "sem-host: warning: the module replaced the tool's SIGSEGV handler in " + pin_change +
                            "; the tool put its own back");
#endif
    EXPECT_EQ(lines[1].rfind("sem-host: the module crashed in " + pin_change + ": ", 0), 0u) << lines[1];
}

TEST(SemHostBadModules, WhatAModulePrintsGoesToStderr) {
    // info --json stays one JSON document, the CSV stream stays CSV.
    const ToolRun info = SemHost({"info", FixtureFile("fx_noisy_stdout"), "--json"});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NO_THROW(ParseJson(info.out)) << info.out;
    EXPECT_NE(info.err.find("describing pin 0\n"), std::string::npos) << info.err;

    const ToolRun csv = SemHost({"run", FixtureFile("fx_noisy_stdout"), "--csv"}, "X,Y\n3,4\n");
    ASSERT_EQ(csv.code, 0) << csv.err;
    EXPECT_EQ(csv.out, "Distance,Angle\n5,53.1301\n");
    EXPECT_NE(csv.err.find("pin changed\n{\"not\": \"the host's\"}\n"), std::string::npos) << csv.err;
}

TEST(SemHostBadModules, RunShowsWritesToPinsTheModuleNeverDescribed) {
    const ToolRun text = SemHost({"run", FixtureFile("fx_undescribed_write"), "--set", "X=3"});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("\n-1   ?              7  (not described)\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\n20   ?              2.5  (not described)\n"), std::string::npos) << text.out;

    const ToolRun json = SemHost({"run", FixtureFile("fx_undescribed_write"), "--set", "X=3", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const Json result = ParseJson(json.out);
    const Json& received = result["received"];
    ASSERT_EQ(received.size(), 6u) << json.out;
    EXPECT_EQ(received[3]["index"].Int(), 6);
    EXPECT_TRUE(received[3]["described"].boolean);
    EXPECT_EQ(received[4]["index"].Int(), -1);
    EXPECT_FALSE(received[4]["described"].boolean);
    EXPECT_EQ(received[4]["value"].text, "7");
    EXPECT_EQ(received[5]["index"].Int(), 20);
    EXPECT_EQ(received[5]["name"].kind, Json::Null);
    EXPECT_EQ(received[5]["value"].text, "2.5");
}

TEST(SemHostCsv, EveryByteOfTheInputIsAccountedFor) {
    struct Case {
        const char* name;
        std::string input;
        int code;
        std::string out;
        std::vector<std::string> said;  // in the one line on stderr, when code != 0
    };
    const std::string header = "Distance,Angle\n";
    const std::string overlong(10000000, '7');
    const Case cases[] = {
        {"NUL inside a row", std::string("X\n3\0\n4\n", 7), 2, header,
         {"sem-host: stdin line 2, column 1 (byte 2 of the line): the control byte 0x00 (NUL) is not allowed"}},
        {"NUL in the header", std::string("X,\0Y\n3,4\n", 9), 2, "",
         {"sem-host: --csv: stdin line 1 (the header), column 2 (byte 3 of the line): the control byte 0x00"}},
        {"0x1A, the old end-of-file mark", "X,Y\n3,4\n\x1A\n1,1\n", 2, header + "5,53.1301\n",
         {"stdin line 3, column 1 (byte 1 of the line): the control byte 0x1A (SUB, an old end-of-file mark)"}},
        {"a UTF-8 byte order mark", "\xEF\xBB\xBFX,Y\n3,4\n", 0, header + "5,53.1301\n", {}},
        {"CRLF line ends", "X,Y\r\n3,4\r\n1,-1\r\n", 0, header + "5,53.1301\n1.4142135,-45\n", {}},
        {"a carriage return inside a line", "X,Y\r\n3\r,4\r\n", 2, header,
         {"stdin line 2, column 1 (byte 2 of the line): the control byte 0x0D (a carriage return inside the line)"}},
        {"a 10 MB value", "X\n" + overlong + "\n", 2, header,
         {"stdin line 2 (row 1), column 1: pin 1 \"X\": '" + overlong.substr(0, 60) +
          "...' (10000000 bytes) is out of the range of a 32-bit float"}},
        // A quote inside an unquoted field opens nothing: the comma after it ends the field.
        {"a control byte after a quote inside a field", "X,Y\n3\"4,\x01\n", 2, header,
         {"stdin line 2, column 2 (byte 5 of the line): the control byte 0x01 is not allowed"}},
        {"a 10 MB index in the header", "X," + std::string(10000000, '9') + "\n", 2, "",
         {"--csv: header column 2: there is no pin with index '" + std::string(60, '9') +
          "...' (10000000 bytes); the module has 7 pins"}},
        {"a 10 MB name of a pin named twice", "X,0" + std::string(9999998, '0') + "1\n", 2, "",
         {"--csv: header column 2 '" + std::string(60, '0') + "...' (10000000 bytes) names pin 1 \"X\" again"}},
        {"a line one byte longer than the longest", "X\n" + std::string((size_t{16} << 20) + 1, '7') + "\n", 2, header,
         {"sem-host: stdin line 2 is longer than 16777216 bytes, the longest line the CSV input takes"}},
        {"a header longer than the longest", std::string((size_t{16} << 20) + 1, ' ') + "X\n", 2, "",
         {"sem-host: --csv: stdin line 1 (the header) is longer than 16777216 bytes"}},
        {"the longest line and its carriage return", "X\n" + std::string((size_t{16} << 20) - 1, ' ') + "3\r\n", 0,
         header + "3,0\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = SemHost({"run", ModuleFile(), "--csv"}, c.input);
        EXPECT_EQ(run.code, c.code) << run.err.substr(0, 400);
        EXPECT_EQ(run.out, c.out);
        if (c.code == 0) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_LT(run.err.size(), 300u);
            ExpectOneMessage(run, c.said);
        }
    }
}

#if !defined(_WIN32)
// Runs `script` in /bin/sh with the tool as "$0": for standard streams that
// are closed or never end.
ToolRun InShell(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-c", script, SEM_HOST_FILE};
    all.insert(all.end(), args.begin(), args.end());
    return semtool_test::Run("/bin/sh", all);
}

TEST(SemHostStreams, AClosedStandardStreamTakesNothingOfTheOthers) {
    // Without stdout: the trace file does not take its place, and the output
    // that cannot be written is an error.
    const std::string trace_file = semtool_test::ScratchFile("closed.jsonl");
    const ToolRun closed = InShell("exec >&-; exec \"$0\" \"$@\"",
                                   {"run", ModuleFile(), "--set", "X=3", "--trace=" + trace_file});
    EXPECT_EQ(closed.code, 5) << closed.err;
    ExpectOneMessage(closed, {"sem-host: cannot write to stdout: "});
    const std::vector<std::string> trace = Lines(semtool_test::ReadFile(trace_file));
    semtool_test::RemoveFile(trace_file);
    ASSERT_FALSE(trace.empty());
    for (const std::string& line : trace) EXPECT_EQ(line.rfind("{\"phase\":", 0), 0u) << line;

    // Without stderr: what the module prints goes nowhere, never into the JSON.
    const ToolRun quiet = InShell("exec 2>&-; exec \"$0\" \"$@\"", {"info", FixtureFile("fx_noisy_stdout"), "--json"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_NO_THROW(ParseJson(quiet.out)) << quiet.out;
    EXPECT_EQ(quiet.out.find("describing pin"), std::string::npos) << quiet.out;
}

TEST(SemHostStreams, APipeClosedByItsReaderEndsTheToolByTheConvention) {
    // 200,000 rows: more output than a pipe holds, so the tool writes after
    // the reader has gone.
    std::string rows = "X\n";
    for (int i = 0; i < 200000; ++i) rows += "3\n";
    const std::string script =
        "status=$( { { \"$0\" \"$@\"; echo $? >&3; } | head -c 10 >/dev/null; } 3>&1 )\n"
        "echo \"status $status\"\n";
    const ToolRun by_signal = semtool_test::Run("/bin/sh", {"-c", script, SEM_HOST_FILE, "run", ModuleFile(), "--csv"}, rows);
    EXPECT_EQ(by_signal.out, "status 141\n") << by_signal.err;  // 128 + SIGPIPE
    EXPECT_EQ(by_signal.err, "");
    const ToolRun ignored =
        semtool_test::Run("/bin/sh", {"-c", "trap '' PIPE\n" + script, SEM_HOST_FILE, "run", ModuleFile(), "--csv"}, rows);
    EXPECT_EQ(ignored.out, "status 5\n") << ignored.err;
    ExpectOneMessage(ignored, {"sem-host: cannot write to stdout: Broken pipe"});
}

TEST(SemHostStreams, AnEndlessLineIsRefusedWithinTheLongestLine) {
    // A stream of NULs that never ends is refused at its first byte, a line
    // of digits that never ends once it passes the longest line.
    const ToolRun nuls = InShell("{ printf 'X\\n'; cat /dev/zero; } | \"$0\" \"$@\"", {"run", ModuleFile(), "--csv"});
    EXPECT_EQ(nuls.code, 2) << nuls.err;
    EXPECT_EQ(nuls.out, "Distance,Angle\n");
    ExpectOneMessage(nuls, {"sem-host: stdin line 2, column 1 (byte 1 of the line): the control byte 0x00 (NUL)"});

    const ToolRun digits = InShell("{ printf 'X\\n'; yes 7 | tr -d '\\n'; } | \"$0\" \"$@\"", {"run", ModuleFile(), "--csv"});
    EXPECT_EQ(digits.code, 2) << digits.err;
    ExpectOneMessage(digits, {"sem-host: stdin line 2 is longer than 16777216 bytes"});
}

TEST(SemHostValidate, EndedBySigtermItLeavesNoChildAndNoTemporaryFile) {
    // validate runs each group of rules in a child with two temporary files;
    // a signal while a child hangs in module code. SIGTERM: the tool ends its
    // child, removes its files and ends by the signal (128 + 15). SIGKILL
    // leaves it no time for either: the child still dies with it (a killed
    // process's files stay).
    struct Case {
        const char* signal;
        const char* out;
    } const cases[] = {
        {"TERM", "status 143\n"},
        {"KILL", "status 137\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        const std::string folder = MakeDirectory(semtool_test::ScratchFile("tmp"));
        const ToolRun run = InShell(
            "export TMPDIR=\"$1\"\n"
            "\"$0\" validate \"$2\" --timeout 60 >/dev/null 2>&1 &\n"
            "pid=$!\n"
            // The child that hangs: the exceptions group's, whose first DSP
            // call never returns (the load group's child before it ends).
            "child=\n"
            "while [ -z \"$child\" ]; do\n"
            "  for c in $(cat /proc/$pid/task/$pid/children 2>/dev/null); do\n"
            "    tr '\\0' ' ' </proc/$c/cmdline 2>/dev/null | grep -q -e '--child exceptions' && child=$c\n"
            "  done\n"
            "  sleep 0.01\n"
            "done\n"
            "sleep 0.2\n"
            "kill -$3 $pid\n"
            "wait $pid\n"
            "echo \"status $?\"\n"
            // A killed child is gone once its new parent has reaped it.
            "for c in $child; do\n"
            "  n=0; while [ $n -lt 500 ] && [ -e /proc/$c ] && ! grep -q '^State:.*Z' /proc/$c/status 2>/dev/null; do\n"
            "    sleep 0.01; n=$((n + 1)); done\n"
            "  [ $n -lt 500 ] || echo \"child $c still runs\"\n"
            "done\n"
            "if [ $3 = KILL ]; then rm -f \"$TMPDIR\"/*; else ls -A \"$TMPDIR\"; fi\n",
            {folder, FixtureFile("fx_dsp_hang"), c.signal});
        RemoveDirectory(folder);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, c.out) << run.err;
    }
}
#endif

}  // namespace
