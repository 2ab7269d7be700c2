// Test helper: module files made bad on purpose, from the bytes of the built
// module: the editors that cut a file or change one of its headers or tables,
// and the table of the files the module-file check (host/module_file_check.h)
// must refuse, each with the words its problem must hold. The check's tests
// (tests/host/test_module_file_check.cpp) read the words; sem-host's
// (tests/sem-host/test_info_command.cpp) show its commands refuse each file
// before loading it.
#ifndef TESTS_SUPPORT_BAD_MODULE_FILES_H
#define TESTS_SUPPORT_BAD_MODULE_FILES_H

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace bad_files {

// Little-endian fields of a file image.
inline uint64_t Get(const std::string& bytes, size_t offset, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width && offset + i < bytes.size(); ++i)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return v;
}

inline std::string Put(std::string bytes, size_t offset, unsigned width, uint64_t v) {
    for (unsigned i = 0; i < width && offset + i < bytes.size(); ++i) bytes[offset + i] = static_cast<char>(v >> (8 * i));
    return bytes;
}

#if defined(_WIN32)
// Where the last section's data ends in the file.
inline size_t LoadedEnd(const std::string& pe) {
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
inline size_t PeOffset(const std::string& pe, uint64_t rva) {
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
inline std::string PeWithImportRenamed(const std::string& pe, const std::string& dll, const std::string& name) {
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
inline constexpr bool kElf64 = sizeof(void*) == 8;
inline constexpr unsigned kWord = kElf64 ? 8 : 4;

// Where the last loaded segment's data ends in the file (debug sections may follow).
inline size_t LoadedEnd(const std::string& elf) {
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
inline std::string ElfWithStringTableOutside(const std::string& elf) {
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
inline size_t ProgramHeader(const std::string& elf, uint32_t type, size_t after = 0) {
    const uint64_t phoff = Get(elf, kElf64 ? 32 : 28, kWord);
    const uint64_t phentsize = Get(elf, kElf64 ? 54 : 42, 2), phnum = Get(elf, kElf64 ? 56 : 44, 2);
    for (uint64_t i = 0; i < phnum; ++i) {
        const size_t p = static_cast<size_t>(phoff + i * phentsize);
        if (p > after && Get(elf, p, 4) == type) return p;
    }
    return 0;
}
inline constexpr uint32_t kPtLoad = 1, kPtGnuRelro = 0x6474E552;
inline size_t VaddrField(size_t p) { return p + (kElf64 ? 16 : 8); }
inline size_t MemszField(size_t p) { return p + (kElf64 ? 40 : 20); }

// The module whose first loadable segment runs 16 bytes into the second.
inline std::string ElfWithOverlappingLoads(const std::string& elf) {
    const size_t first = ProgramHeader(elf, kPtLoad), second = ProgramHeader(elf, kPtLoad, first);
    const uint64_t reach = Get(elf, VaddrField(second), kWord) + 16 - Get(elf, VaddrField(first), kWord);
    return Put(elf, MemszField(first), kWord, reach);
}

// The module whose RELRO range is 1 MiB larger than the segment that holds it.
inline std::string ElfWithOversizedRelro(const std::string& elf) {
    const size_t relro = ProgramHeader(elf, kPtGnuRelro);
    return Put(elf, MemszField(relro), kWord, Get(elf, MemszField(relro), kWord) + (1u << 20));
}

// The value of the first dynamic entry with `tag`, and where it lies in the file.
inline size_t DynamicEntry(const std::string& elf, uint64_t tag) {
    const size_t p = ProgramHeader(elf, 2);  // PT_DYNAMIC
    const uint64_t offset = Get(elf, p + (kElf64 ? 8 : 4), kWord), size = Get(elf, p + (kElf64 ? 32 : 16), kWord);
    for (uint64_t e = 0; e + 2 * kWord <= size; e += 2 * kWord)
        if (Get(elf, static_cast<size_t>(offset + e), kWord) == tag) return static_cast<size_t>(offset + e + kWord);
    return 0;
}

// The file offset of the first relocation of the module's DT_RELA or DT_REL
// table (the file part of the first segment holds it at its address).
inline size_t FirstRelocation(const std::string& elf) {
    const size_t at = DynamicEntry(elf, kElf64 ? 7 : 17);  // DT_RELA, DT_REL
    return at == 0 ? 0 : static_cast<size_t>(Get(elf, at, kWord));
}

// Its first relocation aimed at the ELF header (read-only, in the first segment).
inline std::string ElfWithRelocationIntoHeaders(const std::string& elf) {
    return Put(elf, FirstRelocation(elf), kWord, 0x10);
}

// Its first version need (DT_VERNEED) with its version records moved far
// out of the file (the first segment, which holds it, starts at address 0).
inline std::string ElfWithVersionRecordsOutside(const std::string& elf) {
    const size_t at = DynamicEntry(elf, 0x6FFFFFFE);  // DT_VERNEED
    return at == 0 ? "" : Put(elf, static_cast<size_t>(Get(elf, at, kWord)) + 8, 4, 0x7FFF0000u);
}

// Its first relocation naming a symbol far past the symbol table.
inline std::string ElfWithRelocationSymbolOutOfRange(const std::string& elf) {
    const size_t info = FirstRelocation(elf) + kWord;
    return kElf64 ? Put(elf, info + 4, 4, 0x00FFFFFFu) : Put(elf, info + 1, 3, 0x00FFFFFFu);
}

// Its first needed library (DT_NEEDED) renamed to `name`, no longer than the
// old name (the string table lies in the first segment, which starts at
// address 0); "" when it has none.
inline std::string ElfWithNeededRenamed(const std::string& elf, const std::string& name) {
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
inline std::string ElfWithUnknownSymbol(const std::string& elf) {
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

// A bad file: its name in words, its bytes made from the module's, and the
// words the check's problem holds (some name the module's own sizes).
struct BadFile {
    const char* name;
    std::function<std::string(const std::string& module)> bytes;
    std::function<std::vector<std::string>(const std::string& module)> said;
};
inline void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

inline std::function<std::vector<std::string>(const std::string&)> Said(std::vector<std::string> words) {
    return [words](const std::string&) { return words; };
}

inline std::string Size(const std::string& module) { return std::to_string(module.size()); }

// The files this leg's check refuses.
inline std::vector<BadFile> BadFiles() {
    using M = const std::string&;
    return {
        {"empty", [](M) { return std::string(); }, Said({"an empty file"})},
#if defined(_WIN32)
        {"text", [](M) { return std::string("this is a text file, not a module\n"); },
         Said({"not a PE file (it starts with the bytes 74 68 69 73)"})},
        {"an ELF file", [](M) { return std::string("\x7F" "ELF", 4) + std::string(60, '\0'); },
         Said({"an ELF file, not a PE file"})},
        {"cut in the DOS header", [](M m) { return m.substr(0, 32); },
         Said({"truncated: the DOS header ends at byte 64, the file has 32"})},
        {"cut in the PE header", [](M m) { return m.substr(0, Get(m, 0x3C, 4) + 30); },
         Said({"truncated: the optional header ends at byte"})},
        {"cut in the section table", [](M m) { return m.substr(0, Get(m, 0x3C, 4) + 24 + 224 + 60); },
         Said({"truncated: the headers end at byte"})},
        {"cut at 4 KiB", [](M m) { return m.substr(0, 4096); },
         Said({"truncated", ": section ", " data ", "the file has 4096"})},
        {"cut at 12 KiB", [](M m) { return m.substr(0, 12288); }, Said({"truncated", ": section ", "the file has 12288"})},
        {"cut just before the end of the sections", [](M m) { return m.substr(0, LoadedEnd(m) - 16); },
         [](M m) -> std::vector<std::string> {
             return {"truncated: section ", "the file has " + std::to_string(LoadedEnd(m) - 16)};
         }},
        {"PE header offset past the end", [](M m) { return Put(m, 0x3C, 4, 0x7FFFFF00u); },
         [](M m) -> std::vector<std::string> {
             return {"truncated or corrupt: the PE header starts at byte 2147483392, the file has " + Size(m)};
         }},
        {"a 64-bit machine", [](M m) { return Put(m, Get(m, 0x3C, 4) + 4, 2, 0x8664u); },
         Said({"a PE file for machine 0x8664, not i386 (0x14C)"})},
        {"exports outside the image",
         [](M m) { return Put(m, Get(m, 0x3C, 4) + 24 + 96, 4, Get(m, Get(m, 0x3C, 4) + 24 + 56, 4) + 0x1000); },
         Said({"the export directory (RVA 0x", "lies outside the image"})},
#else
        {"text", [](M) { return std::string("this is a text file, not a module\n"); },
         Said({"not an ELF file (it starts with the bytes 74 68 69 73)"})},
        {"a PE file", [](M) { return "MZ" + std::string(62, '\0'); },
         Said({"a PE file (a Windows DLL), not an ELF file; this sem-host loads a"})},
        {"cut in the ELF header", [](M m) { return m.substr(0, 32); },
         Said({"truncated: the ELF header ends at byte " + std::to_string(kElf64 ? 64 : 52) + ", the file has 32"})},
        {"cut in the program headers", [](M m) { return m.substr(0, 200); },
         Said({"truncated: program headers end at byte", "the file has 200"})},
        {"cut at 4 KiB", [](M m) { return m.substr(0, 4096); },
         Said({"truncated", ": segment ", " (PT_LOAD) ", "the file has 4096"})},
        {"cut at 12 KiB", [](M m) { return m.substr(0, 12288); }, Said({"truncated", ": segment ", "the file has 12288"})},
        {"cut just before the end of the segments", [](M m) { return m.substr(0, LoadedEnd(m) - 16); },
         [](M m) -> std::vector<std::string> {
             return {"truncated: segment ", "the file has " + std::to_string(LoadedEnd(m) - 16)};
         }},
        {"program header offset past the end", [](M m) { return Put(m, kElf64 ? 32 : 28, kWord, 0x7FFFFF00u); },
         [](M m) -> std::vector<std::string> {
             return {"truncated or corrupt: program headers start at byte 2147483392, the file has " + Size(m)};
         }},
        {"the other ELF class", [](M m) { return Put(m, 4, 1, kElf64 ? 1 : 2); },
         Said({std::string("an ELF file of class ") + (kElf64 ? "32-bit, not 64-bit" : "64-bit, not 32-bit")})},
        {"string table outside", [](M m) { return ElfWithStringTableOutside(m); },
         Said({"the dynamic section's string table (DT_STRTAB) (address 0x7FFF0000",
               "lies outside the file's loaded segments"})},
        {"a loadable segment over the next", [](M m) { return ElfWithOverlappingLoads(m); },
         Said({"corrupt program header: segment 1 (PT_LOAD) at address 0x",
               "lies below the end of the loadable segment before it"})},
        {"a RELRO range larger than its segment", [](M m) { return ElfWithOversizedRelro(m); },
         Said({"corrupt program header: segment ", " (PT_GNU_RELRO) at address 0x",
               "lies outside the loadable segment that holds it"})},
        {"a relocation into the headers", [](M m) { return ElfWithRelocationIntoHeaders(m); },
         Said({"relocations (DT_REL", "entry 0 writes to address 0x10, in a read-only segment"})},
        {"version records outside", [](M m) { return ElfWithVersionRecordsOutside(m); },
         Said({"the dynamic section's DT_VERNEED entry 0's version record 0 (address 0x",
               "lies outside the file's loaded segments"})},
        {"a relocation naming a symbol past the table", [](M m) { return ElfWithRelocationSymbolOutOfRange(m); },
         Said({"relocations (DT_REL", "entry 0 names symbol 16777215 of a symbol table (DT_SYMTAB) of "})},
#endif
    };
}

}  // namespace bad_files

#endif  // TESTS_SUPPORT_BAD_MODULE_FILES_H
