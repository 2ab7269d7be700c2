// The check of a module file before the system loader sees it: the input
// bytes are the file, checked as each kind a leg loads (a 64-bit x86-64 ELF,
// a 32-bit i386 ELF, a PE32 i386 DLL).
//
// A reading of the headers made here gives what must happen:
//   - the kind of file and its first headers (ELF header and program
//     headers with every segment's file bytes; DOS, PE and optional headers,
//     section table, sections and data directories): the exact verdict and
//     message (a segment's type named by any name), rule by rule in the
//     order the check applies them;
//   - a file the check accepts: every table the loader follows lies where
//     the rules say (the dynamic segment and its string, symbol and hash
//     tables and relocations in the loaded segments; the export directory,
//     its tables and names, the import descriptors and base relocations in
//     the image and the file);
//   - any message that states the file's size states the input's size;
//   - an accepted file cut one byte short of the last byte its headers put
//     in the file is refused, naming the cut size;
//   - reading the names the file links by (ReadModuleFileLinks) refuses
//     what the check refuses, with its message, and reads nothing then.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "host/module_file_check.h"

namespace {

using standin::ModuleFormat;

// A view of the input that does not own the bytes. Offsets and sizes are 64-bit for both ELF
// classes and for PE, so 32-bit header fields can be added without wrapping.
struct File {
    const uint8_t* data;
    uint64_t size;
    // Compares by subtraction, so that an `off` or `len` near 2^64 cannot wrap round and pass. An
    // empty range at the very end of the file counts as held.
    bool Has(uint64_t off, uint64_t len) const { return off <= size && len <= size - off; }
    // Reads a little-endian number of `width` bytes: 4C 01 gives 0x14C. It checks no bounds, so
    // the caller must first have shown that the range lies in the file. The cast to 64 bits comes
    // before the shift because 8-byte fields shift by up to 56.
    uint64_t U(uint64_t off, unsigned width) const {
        uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= static_cast<uint64_t>(data[off + i]) << (8 * i);
        return v;
    }
};

std::string D(uint64_t v) { return std::to_string(v); }

// Upper-case hexadecimal without leading zeros. The loop runs at least once, so 0 gives "0x0". The
// text is compared with the check's own messages, so its form matters.
std::string H(uint64_t v) {
    const char* digits = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return "0x" + s;
}

// The verdict the rules give, when they decide it; `deeper` when the file
// passes the rules modelled here and the rest is checked by property.
struct Verdict {
    // When this is set, `problem` is empty and `CheckAs` goes on to `Accepted`; otherwise
    // `problem` is the message expected.
    bool deeper = false;
    std::string problem;
    uint64_t needed_end = 0;  // the last byte the headers put in the file, plus one
    bool any_name = false;    // the "*" in `problem` stands for a segment type's name
};

// The program header fields the rules use, widened to 64 bits for either class.
struct Load {
    uint64_t offset, vaddr, filesz, memsz;
};

// ---------------------------------------------------------------------------
// ELF

struct Elf {
    bool is64;
    // In the order of the program headers. `Headers` lets in only segments that start at or after
    // the end of the one before, so the list is ascending and free of overlaps.
    std::vector<Load> loads;
    // When the file has several dynamic segments this holds the last one, as the loop in `Headers`
    // overwrites it.
    Load dynamic{};

    unsigned W() const { return is64 ? 8 : 4; }

    // Returns at the first rule broken. The message is compared with the check's, so a file that
    // breaks two rules must meet them here in the same order. It also fills `loads` and `dynamic`
    // for `Accepted`, and it only appends to `loads`, so it must run once on a fresh object.
    Verdict Headers(const File& f) {
        Verdict v;
        const uint64_t ehsize = is64 ? 64 : 52;
        // Has to come first: the fixed header fields read below, up to e_phnum, lie within these
        // 64 or 52 bytes.
        if (f.size < ehsize) {
            v.problem = "truncated: the ELF header ends at byte " + D(ehsize) + ", the file has " + D(f.size);
            return v;
        }
        const unsigned cls = f.data[4];
        if (cls != (is64 ? 2u : 1u)) {
            v.problem = "an ELF file of class " + (cls == 1 ? std::string("32-bit") : cls == 2 ? "64-bit" : D(cls)) +
                        ", not " + (is64 ? "64-bit" : "32-bit");
            return v;
        }
        if (f.data[5] != 1) {
            v.problem = "an ELF file that is not little-endian (EI_DATA " + D(f.data[5]) + ")";
            return v;
        }
        if (f.U(16, 2) != 3) {
            v.problem = "an ELF file of type " + D(f.U(16, 2)) + ", not a shared object (ET_DYN, 3)";
            return v;
        }
        if (f.U(18, 2) != (is64 ? 62u : 3u)) {
            v.problem = "an ELF file for machine " + D(f.U(18, 2)) + ", not " + (is64 ? "x86-64 (62)" : "i386 (3)");
            return v;
        }
        // The address-sized fields in the middle of the ELF header shift what follows them, so
        // each offset depends on the class. `want` is the size of one program header of that
        // class.
        const uint64_t phoff = f.U(is64 ? 32 : 28, W()), entsize = f.U(is64 ? 54 : 42, 2),
                       phnum = f.U(is64 ? 56 : 44, 2), want = is64 ? 56 : 32;
        if (phnum == 0) {
            v.problem = "an ELF file without program headers";
            return v;
        }
        if (entsize != want) {
            v.problem = "corrupt ELF header: program header entries of " + D(entsize) + " bytes, not " + D(want);
            return v;
        }
        // A table that starts past the end gets another message than one that starts inside and
        // runs out. Past this test `phoff` is below the file size, so the sums below cannot wrap.
        if (phoff >= f.size) {
            v.problem = "truncated or corrupt: program headers start at byte " + D(phoff) + ", the file has " +
                        D(f.size);
            return v;
        }
        if (!f.Has(phoff, phnum * want)) {
            v.problem = "truncated: program headers end at byte " + D(phoff + phnum * want) + ", the file has " +
                        D(f.size);
            return v;
        }
        // The table itself is the least the file must hold. Three 64-bit entries at byte 64 end at
        // 64 + 3 * 56 = 232; segments can only raise this.
        v.needed_end = phoff + phnum * want;
        bool has_dynamic = false, has_relro = false;
        Load relro{};
        uint64_t relro_index = 0;
        // One pass in table order. The rules on file bytes hold for a segment of any type, the
        // address rules for loadable ones alone.
        for (uint64_t i = 0; i < phnum; ++i) {
            const uint64_t p = phoff + i * want;
            const uint64_t type = f.U(p, 4);
            // The 64-bit layout puts the flags before the file offset and the 32-bit layout puts
            // them later, so the offset sits at 8 or at 4. The physical address between the
            // virtual address and the file size is passed over.
            Load s{f.U(p + (is64 ? 8 : 4), W()), f.U(p + (is64 ? 16 : 8), W()), f.U(p + (is64 ? 32 : 16), W()),
                   f.U(p + (is64 ? 40 : 20), W())};
            // The type's name is the check's own table; the message must hold one.
            const std::string name = "segment " + D(i) + " (*)";
            // Stays set after the loop. Later messages without a "*" are still compared exactly,
            // because `Matches` falls back to equality.
            v.any_name = true;
            // A segment without file bytes may state any offset, even one past the end of the
            // file.
            if (s.filesz > 0) {
                if (s.offset >= f.size) {
                    v.problem = "truncated or corrupt: " + name + " starts at byte " + D(s.offset) + ", the file has " +
                                D(f.size);
                    return v;
                }
                // The offset is below the file size here, so the subtraction cannot wrap, while
                // offset plus size could.
                if (s.filesz > f.size - s.offset) {
                    v.problem = "truncated: " + name + " ends at byte " + D(s.offset + s.filesz) + ", the file has " +
                                D(f.size);
                    return v;
                }
                v.needed_end = std::max(v.needed_end, s.offset + s.filesz);
            }
            if (type == 1) {
                if (s.filesz > s.memsz) {
                    v.problem = "corrupt program header: " + name + " has " + D(s.filesz) +
                                " bytes in the file but only " + D(s.memsz) + " in memory";
                    return v;
                }
                // Only a 64-bit file can break this rule: two 32-bit fields add up to less than
                // 2^33. It also keeps address plus size from wrapping in the overlap test and in
                // its message.
                const uint64_t space = uint64_t{1} << 47;
                if (s.memsz > space || s.vaddr > space - s.memsz) {
                    v.problem = "corrupt program header: " + name + " at address " + H(s.vaddr) + " with " +
                                D(s.memsz) + " bytes in memory runs past the end of the address space";
                    return v;
                }
                // Looking at the last segment is enough, since those before it are already in
                // order. After one at 0x1000 with 0x500 bytes in memory, a start of 0x1500 passes
                // and 0x14FF is refused.
                if (!loads.empty() && s.vaddr < loads.back().vaddr + loads.back().memsz) {
                    const Load& before = loads.back();
                    v.problem = "corrupt program header: " + name + " at address " + H(s.vaddr) +
                                " lies below the end of the loadable segment before it (" + H(before.vaddr) + " + " +
                                D(before.memsz) + " bytes = " + H(before.vaddr + before.memsz) +
                                "): loadable segments must follow each other without overlapping";
                    return v;
                }
                loads.push_back(s);
            } else if (type == 2) {
                dynamic = s;
                has_dynamic = true;
            } else if (type == 0x6474E552) {  // PT_GNU_RELRO
                // Only remembered here, because the loadable segment that holds it may come later
                // in the table.
                relro = s;
                relro_index = i;
                has_relro = true;
            }
        }
        if (loads.empty()) {
            v.problem = "an ELF file without a loadable segment (PT_LOAD)";
            return v;
        }
        // Judged once all loadable segments are known. An empty range is passed over, whatever its
        // address.
        if (has_relro && relro.memsz > 0 && !InMemory(relro.vaddr, relro.memsz)) {
            v.problem = "corrupt program header: segment " + D(relro_index) + " (PT_GNU_RELRO) at address " +
                        H(relro.vaddr) + " with " + D(relro.memsz) +
                        " bytes lies outside the loadable segment that holds it";
            // This message spells out the type's name, so it is compared as a whole.
            v.any_name = false;
            return v;
        }
        if (!has_dynamic) {
            v.problem = "an ELF file without a dynamic segment (PT_DYNAMIC): not a shared library";
            return v;
        }
        v.deeper = true;
        return v;
    }

    // The file offset of [addr, addr + len) when a loaded segment's file part holds all of it.
    bool InFile(uint64_t addr, uint64_t len, uint64_t* off) const {
        // The range must lie in one segment; one that runs from a segment into the next is not
        // held. With a segment at address 0x1000, offset 0x200 and 0x300 file bytes, address
        // 0x1010 gives offset 0x210.
        for (const Load& s : loads) {
            if (addr < s.vaddr) continue;
            const uint64_t rel = addr - s.vaddr;
            // Measured against the file size, not the memory size: the zero-filled tail of a
            // segment has no bytes in the file to read.
            if (rel <= s.filesz && len <= s.filesz - rel) {
                *off = s.offset + rel;
                return true;
            }
        }
        return false;
    }
    // Measured against the memory size, so the zero-filled tail counts. This is the test for
    // places the loader writes to or finds in memory, where no file bytes are needed.
    bool InMemory(uint64_t addr, uint64_t len) const {
        for (const Load& s : loads)
            if (addr >= s.vaddr && addr - s.vaddr <= s.memsz && len <= s.memsz - (addr - s.vaddr)) return true;
        return false;
    }

    // What an accepted file must hold.
    void Accepted(const File& f) const {
        // `at` keeps the file offset of the dynamic segment, while `off` is reused by each later
        // lookup. Values read through `off` must be taken before the next `InFile` call.
        uint64_t at = 0, off = 0;
        FUZZ_REQUIRE(InFile(dynamic.vaddr, dynamic.filesz, &at), "accepted: the dynamic segment is not in the file");
        // Values indexed by their tag number. A tag that is absent leaves 0, and one that appears
        // twice keeps its last value.
        uint64_t tag[40] = {}, gnu_hash = 0;
        bool has[40] = {}, has_gnu_hash = false, terminated = false;
        std::vector<uint64_t> names;
        // Entries are pairs of address-sized words, tag then value, 16 or 8 bytes in all. Reading
        // stops at DT_NULL, and what follows it is not looked at.
        for (uint64_t e = 0; e + 2 * W() <= dynamic.filesz; e += 2 * W()) {
            const uint64_t t = f.U(at + e, W()), value = f.U(at + e + W(), W());
            if (t == 0) {
                terminated = true;
                break;
            }
            if (t < 40) tag[t] = value, has[t] = true;
            // DT_GNU_HASH has a number far past the end of the array, so it is kept by itself.
            if (t == 0x6FFFFEF5) gnu_hash = value, has_gnu_hash = true;
            // DT_NEEDED, DT_SONAME, DT_RPATH and DT_RUNPATH hold offsets into the string table.
            // They are collected first because the tags that place that table may come later.
            if (t == 1 || t == 14 || t == 15 || t == 29) names.push_back(value);
        }
        FUZZ_REQUIRE(terminated, "accepted: no DT_NULL");
        // DT_STRTAB and DT_STRSZ. `off` becomes the string table's file offset, which the loop
        // over `names` uses before anything else replaces it.
        FUZZ_REQUIRE(has[5] && has[10] && InFile(tag[5], tag[10], &off), "accepted: the string table is not in the file");
        for (const uint64_t n : names) {
            // The offset is tested first so that the length given to memchr cannot wrap. The NUL
            // must lie inside the table, not merely later in the file.
            FUZZ_REQUIRE(n < tag[10] && std::memchr(f.data + off + n, 0, tag[10] - n) != nullptr,
                         "accepted: library name %llu is not a string of the table", (unsigned long long)n);
        }
        const uint64_t syment = is64 ? 24 : 16;
        // DT_SYMTAB states no count of symbols, so only the first entry can be required here.
        // DT_HASH, when present, gives the count for the fuller test below.
        FUZZ_REQUIRE(has[6] && InFile(tag[6], syment, &off), "accepted: the symbol table is not in the file");
        FUZZ_REQUIRE(has[4] || has_gnu_hash, "accepted: no hash table");
        if (has[4]) {
            FUZZ_REQUIRE(InFile(tag[4], 8, &off), "accepted: DT_HASH not in the file");
            // Two 4-byte counts, then one 4-byte word for each bucket and chain: 3 buckets and 5
            // chains make 8 + 4 * 8 = 40 bytes. The chain count is also the number of symbols.
            const uint64_t nchain = f.U(off + 4, 4), length = 8 + 4 * (f.U(off, 4) + nchain);
            FUZZ_REQUIRE(InFile(tag[4], length, &off), "accepted: DT_HASH's buckets and chains not in the file");
            FUZZ_REQUIRE(nchain == 0 || InFile(tag[6], nchain * syment, &off),
                         "accepted: the %llu symbols DT_HASH counts are not in the file", (unsigned long long)nchain);
        }
        if (has_gnu_hash) {
            FUZZ_REQUIRE(InFile(gnu_hash, 16, &off), "accepted: DT_GNU_HASH not in the file");
            // A 16-byte header, then address-sized filter words and 4-byte buckets. A 64-bit table
            // with 2 filter words and 3 buckets takes 16 + 16 + 12 = 44 bytes. The chains after
            // the buckets state no length and are not measured.
            const uint64_t length = 16 + f.U(off + 8, 4) * W() + f.U(off, 4) * 4;
            FUZZ_REQUIRE(InFile(gnu_hash, length, &off), "accepted: DT_GNU_HASH's tables not in the file");
        }
        // Relocation tables, and where each entry writes.
        const struct {
            // The dynamic tags that give the table's address and its size in bytes: DT_RELA with
            // DT_RELASZ, DT_REL with DT_RELSZ, DT_JMPREL with DT_PLTRELSZ.
            int tag, size_tag;
            // Entries with an addend are one word longer. For DT_JMPREL the form is chosen by
            // DT_PLTREL, whose value 7 stands for DT_RELA.
            uint64_t entry;
        } tables[] = {{7, 8, is64 ? 24u : 12u},
                      {17, 18, is64 ? 16u : 8u},
                      {23, 2, tag[20] == 7 ? (is64 ? 24u : 12u) : (is64 ? 16u : 8u)}};
        for (const auto& t : tables) {
            if (!has[t.tag]) continue;
            // A missing size tag reads as 0, which makes the table empty; its address must still
            // lie in a segment's file part.
            FUZZ_REQUIRE(InFile(tag[t.tag], tag[t.size_tag], &off), "accepted: relocations (tag %d) not in the file",
                         t.tag);
            // Each entry begins with the address it writes to. The write is taken to be one
            // address-sized word, and it may fall in the zero-filled tail of a segment.
            for (uint64_t r = 0; r + t.entry <= tag[t.size_tag]; r += t.entry)
                FUZZ_REQUIRE(InMemory(f.U(off + r, W()), W()), "accepted: relocation %llu (tag %d) writes outside",
                             (unsigned long long)(r / t.entry), t.tag);
        }
        // DT_INIT_ARRAY and DT_FINI_ARRAY; their size tags are 27 and 28, hence `t + 2`.
        for (const int t : {25, 26})
            FUZZ_REQUIRE(!has[t] || InMemory(tag[t], tag[t + 2]), "accepted: the list of tag %d is outside", t);
    }
};

// ---------------------------------------------------------------------------
// PE

struct Section {
    uint64_t vaddr, vsize, raw_size, raw_offset;
};

// The reading of a PE32 file. Its header fields are at most 32 bits wide but are held in 64, so
// sums such as RVA plus size cannot wrap.
struct Pe {
    uint64_t image_size = 0, headers_size = 0;
    std::vector<Section> sections;
    // Filled by `Headers` for directories that pass the image rule. Absent ones stay 0, and so
    // does the certificate table, whose address is a file offset and not an RVA.
    uint64_t dir_rva[16] = {}, dir_size[16] = {};

    // As for ELF, the first broken rule decides, so the order of the tests is part of what is
    // checked. It appends to `sections` and must run once on a fresh object.
    Verdict Headers(const File& f) {
        Verdict v;
        if (f.size < 64) {
            v.problem = "truncated: the DOS header ends at byte 64, the file has " + D(f.size);
            return v;
        }
        const uint64_t pe = f.U(0x3C, 4);
        if (pe >= f.size) {
            v.problem = "truncated or corrupt: the PE header starts at byte " + D(pe) + ", the file has " + D(f.size);
            return v;
        }
        // The 4-byte signature and the 20-byte file header. The fields up to `pe + 24` are read
        // only after this.
        if (!f.Has(pe, 24)) {
            v.problem = "truncated: the PE header ends at byte " + D(pe + 24) + ", the file has " + D(f.size);
            return v;
        }
        // The length is given as 4 because the signature holds two NUL bytes.
        if (std::memcmp(f.data + pe, "PE\0\0", 4) != 0) {
            v.problem = "no PE signature at byte " + D(pe) + " (an MS-DOS program?)";
            return v;
        }
        const uint64_t machine = f.U(pe + 4, 2), nsections = f.U(pe + 6, 2), optsize = f.U(pe + 20, 2),
                       characteristics = f.U(pe + 22, 2), opt = pe + 24;
        if (machine != 0x14C) {
            v.problem = "a PE file for machine " + H(machine) + ", not i386 (0x14C)";
            return v;
        }
        if (!(characteristics & 0x2000)) {
            v.problem = "a PE file that is not a DLL (characteristics " + H(characteristics) + ")";
            return v;
        }
        // 96 bytes is the part of a PE32 optional header before the data directories. With the
        // bounds test that follows, it covers the fixed fields read below.
        if (optsize < 96) {
            v.problem = "corrupt PE header: an optional header of " + D(optsize) + " bytes";
            return v;
        }
        if (!f.Has(opt, optsize)) {
            v.problem = "truncated: the optional header ends at byte " + D(opt + optsize) + ", the file has " +
                        D(f.size);
            return v;
        }
        if (f.U(opt, 2) != 0x10B) {
            v.problem = "a PE file whose optional header is not PE32 (magic " + H(f.U(opt, 2)) + ")";
            return v;
        }
        image_size = f.U(opt + 56, 4);
        headers_size = f.U(opt + 60, 4);
        const uint64_t ndirs = f.U(opt + 92, 4);
        // 16 directories need 96 + 16 * 8 = 224 bytes. The sum is taken in 64 bits, so a huge
        // count is refused and does not wrap to a small one.
        if (96 + ndirs * 8 > optsize) {
            v.problem = "corrupt PE header: " + D(ndirs) + " data directories do not fit an optional header of " +
                        D(optsize) + " bytes";
            return v;
        }
        if (headers_size > f.size) {
            v.problem = "truncated: the headers end at byte " + D(headers_size) + ", the file has " + D(f.size);
            return v;
        }
        // The section table starts where the stated optional header size ends, which may be
        // further on than the last directory.
        const uint64_t table = opt + optsize;
        if (!f.Has(table, nsections * 40)) {
            v.problem = "truncated: the section table ends at byte " + D(table + nsections * 40) + ", the file has " +
                        D(f.size);
            return v;
        }
        // The stated header size and the end of the section table are independent fields, so
        // either may be the larger.
        v.needed_end = std::max(headers_size, table + nsections * 40);
        for (uint64_t i = 0; i < nsections; ++i) {
            const uint64_t s = table + i * 40;
            // A section name fills up to 8 bytes and has no NUL when it uses all of them.
            size_t len = 0;
            while (len < 8 && f.data[s + len]) ++len;
            const std::string name = "section " + D(i) + " (" + std::string(reinterpret_cast<const char*>(f.data + s), len) + ")";
            // The virtual size comes before the address in the file, so the offsets here are not
            // in ascending order.
            Section sec{f.U(s + 12, 4), f.U(s + 8, 4), f.U(s + 16, 4), f.U(s + 20, 4)};
            if (sec.raw_size > 0) {
                if (sec.raw_offset >= f.size) {
                    v.problem = "truncated or corrupt: " + name + " data starts at byte " + D(sec.raw_offset) +
                                ", the file has " + D(f.size);
                    return v;
                }
                if (sec.raw_size > f.size - sec.raw_offset) {
                    v.problem = "truncated: " + name + " data ends at byte " + D(sec.raw_offset + sec.raw_size) +
                                ", the file has " + D(f.size);
                    return v;
                }
                v.needed_end = std::max(v.needed_end, sec.raw_offset + sec.raw_size);
            }
            // A virtual size of 0 means the raw size counts: a section at 0x3000 with virtual size
            // 0 and 0x200 raw bytes ends at 0x3200.
            const uint64_t end = sec.vaddr + (sec.vsize ? sec.vsize : sec.raw_size);
            if (end > image_size) {
                v.problem = "corrupt section table: " + name + " ends at RVA " + H(end) + ", past the image size " +
                            H(image_size);
                return v;
            }
            sections.push_back(sec);
        }
        // Indexed by directory number. The words become part of the expected message, so they must
        // match the check's wording exactly.
        static const char* const names[16] = {
            "export directory",  "import directory", "resource directory", "exception directory",
            "certificate table", "base relocations", "debug directory",    "architecture data",
            "global pointer",    "TLS directory",    "load configuration", "bound imports",
            "import address table", "delay imports", "runtime header",     "reserved directory"};
        // A header may state more than 16 directories if they fit; those past the sixteenth are
        // not looked at.
        for (uint64_t d = 0; d < ndirs && d < 16; ++d) {
            const uint64_t rva = f.U(opt + 96 + d * 8, 4), size = f.U(opt + 100 + d * 8, 4);
            if (rva == 0 && size == 0) continue;
            // The certificate table is not mapped into the image: its address is a file offset. It
            // is therefore held against the file size, and it counts towards the bytes the file
            // must have.
            if (d == 4) {
                if (!f.Has(rva, size)) {
                    v.problem = "truncated: the certificate table ends at byte " + D(rva + size) + ", the file has " +
                                D(f.size);
                    return v;
                }
                v.needed_end = std::max(v.needed_end, rva + size);
                continue;
            }
            if (rva + size > image_size) {
                v.problem = std::string("the ") + names[d] + " (RVA " + H(rva) + ", " + D(size) +
                            " bytes) lies outside the image (" + H(image_size) + " bytes)";
                return v;
            }
            dir_rva[d] = rva;
            dir_size[d] = size;
        }
        // Refuses a missing directory and one of size 0 alike, so `Accepted` can take the export
        // directory as present.
        if (dir_size[0] == 0) {
            v.problem = "a DLL without an export directory";
            return v;
        }
        v.deeper = true;
        return v;
    }

    // The file offset of [rva, rva + len) in the headers or in one section's file bytes.
    bool InFile(uint64_t rva, uint64_t len, uint64_t* off, uint64_t* limit = nullptr) const {
        // The headers are mapped at RVA 0, so there an RVA is also the file offset.
        if (rva + len <= headers_size) {
            *off = rva;
            if (limit) *limit = headers_size;
            return true;
        }
        // The range must lie in one section's raw bytes. With a section at RVA 0x1000 and raw
        // offset 0x400, RVA 0x1010 gives offset 0x410.
        for (const Section& s : sections)
            if (rva >= s.vaddr && rva - s.vaddr <= s.raw_size && len <= s.raw_size - (rva - s.vaddr)) {
                *off = s.raw_offset + (rva - s.vaddr);
                if (limit) *limit = s.raw_offset + s.raw_size;
                return true;
            }
        return false;
    }
    bool String(const File& f, uint64_t rva) const {
        uint64_t off = 0, limit = 0;
        if (!InFile(rva, 1, &off, &limit)) return false;
        // The part that holds its first byte must hold its NUL.
        for (const Section& s : sections)
            if (rva >= s.vaddr && rva - s.vaddr < s.raw_size) {
                limit = s.raw_offset + s.raw_size;
                break;
            }
        // `off` may come from the headers while `limit` comes from a section, so their order is
        // tested before the subtraction. `Headers` has shown that both kinds of limit lie within
        // the file.
        return off < limit && std::memchr(f.data + off, 0, limit - off) != nullptr;
    }

    void Accepted(const File& f) const {
        uint64_t off = 0;
        FUZZ_REQUIRE(InFile(dir_rva[0], 40, &off), "accepted: the export directory is not in the file");
        // All fields are taken at once, because the lookups below reuse `off`.
        const uint64_t name = f.U(off + 12, 4), nfunctions = f.U(off + 20, 4), nnames = f.U(off + 24, 4),
                       functions = f.U(off + 28, 4), names = f.U(off + 32, 4), ordinals = f.U(off + 36, 4);
        FUZZ_REQUIRE(name == 0 || String(f, name), "accepted: the library name is not a string in the file");
        // Bounds the two loops below as well as the table sizes.
        FUZZ_REQUIRE(nfunctions <= 65536 && nnames <= nfunctions, "accepted: %llu functions, %llu names",
                     (unsigned long long)nfunctions, (unsigned long long)nnames);
        FUZZ_REQUIRE(InFile(functions, nfunctions * 4, &off), "accepted: the export address table is not in the file");
        for (uint64_t i = 0; i < nfunctions; ++i)
            FUZZ_REQUIRE(f.U(off + 4 * i, 4) < image_size, "accepted: export %llu outside the image",
                         (unsigned long long)i);
        // Two offsets, since the name and ordinal tables run in parallel: entry i of one belongs
        // to entry i of the other.
        uint64_t names_off = 0, ordinals_off = 0;
        FUZZ_REQUIRE(InFile(names, nnames * 4, &names_off) && InFile(ordinals, nnames * 2, &ordinals_off),
                     "accepted: the export name or ordinal table is not in the file");
        for (uint64_t i = 0; i < nnames; ++i) {
            FUZZ_REQUIRE(String(f, f.U(names_off + 4 * i, 4)), "accepted: export name %llu", (unsigned long long)i);
            // The value is an index into the export address table, counted from 0 and without the
            // ordinal base.
            FUZZ_REQUIRE(f.U(ordinals_off + 2 * i, 2) < nfunctions, "accepted: ordinal of name %llu",
                         (unsigned long long)i);
        }
        if (dir_size[1] != 0) {
            // The list ends at an empty descriptor, not at the directory's size. The limit of 4096
            // gives the loop an end of its own; reaching it counts as a failure.
            for (uint64_t i = 0;; ++i) {
                FUZZ_REQUIRE(i < 4096 && InFile(dir_rva[1] + 20 * i, 20, &off), "accepted: import descriptor %llu",
                             (unsigned long long)i);
                const uint64_t lookup = f.U(off, 4), lib = f.U(off + 12, 4), thunks = f.U(off + 16, 4);
                if (lookup == 0 && lib == 0 && thunks == 0) break;
                FUZZ_REQUIRE(String(f, lib), "accepted: the name of imported library %llu", (unsigned long long)i);
                FUZZ_REQUIRE(thunks != 0 && thunks < image_size, "accepted: the address table of library %llu",
                             (unsigned long long)i);
                // Without a lookup table the address table is walked, since in the file it holds
                // the same kind of entries.
                const uint64_t table = lookup ? lookup : thunks;
                for (uint64_t t = 0;; ++t) {
                    uint64_t entry_off = 0;
                    FUZZ_REQUIRE(t < 65536 && InFile(table + 4 * t, 4, &entry_off), "accepted: import table %llu",
                                 (unsigned long long)i);
                    const uint64_t entry = f.U(entry_off, 4);
                    if (entry == 0) break;
                    // With the top bit set the import is by number and has no name. Otherwise the
                    // entry is the RVA of a 2-byte hint with the name behind it: 0x2040 puts the
                    // name at 0x2042.
                    FUZZ_REQUIRE((entry & 0x80000000u) || String(f, entry + 2), "accepted: imported name %llu",
                                 (unsigned long long)t);
                }
            }
        }
        // Blocks follow each other, each stating its own size. The loop does not run when there is
        // no such directory, and it stops when fewer than 8 bytes are left.
        for (uint64_t at = 0; at + 8 <= dir_size[5];) {
            FUZZ_REQUIRE(InFile(dir_rva[5] + at, 8, &off), "accepted: a relocation block is not in the file");
            const uint64_t page = f.U(off, 4), block = f.U(off + 4, 4);
            // A block of at least 8 bytes holds its own header and moves `at` forward; a size of 0
            // would keep the loop in place for good.
            FUZZ_REQUIRE(block >= 8 && block <= dir_size[5] - at && InFile(dir_rva[5] + at, block, &off),
                         "accepted: a relocation block of %llu bytes", (unsigned long long)block);
            for (uint64_t e = 8; e + 2 <= block; e += 2) {
                const uint64_t entry = f.U(off + e, 2);
                // The top 4 bits are the type and the low 12 the offset in the page: 0x3010 in
                // page 0x1000 writes the 4 bytes from 0x1010. Type 0 is padding and writes
                // nothing.
                FUZZ_REQUIRE((entry >> 12) == 0 || page + (entry & 0xFFF) + 4 <= image_size,
                             "accepted: a relocation writes outside the image");
            }
            at += block;
        }
    }
};

// ---------------------------------------------------------------------------

ModuleFormat const kFormats[] = {ModuleFormat::Elf64X86_64, ModuleFormat::Elf32I386, ModuleFormat::Pe32I386};

standin::ModuleFileCheck CheckCopy(const uint8_t* data, size_t size, ModuleFormat format) {
    // A buffer of exactly `size` bytes, so that a read past it is seen.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    // Skipped for an empty input, whose `data` may be null. The check is then given a null pointer
    // and size 0.
    if (size) std::memcpy(copy.get(), data, size);
    return standin::CheckModuleFile(size ? copy.get() : nullptr, size, format);
}

// Makes its own exact copy, so that this reader's bounds are tested in the same way as the
// check's.
standin::ModuleFileLinks LinksOfCopy(const uint8_t* data, size_t size, ModuleFormat format) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    return standin::ReadModuleFileLinks(size ? copy.get() : nullptr, size, format);
}

// Every "the file has N" in the message names the size checked.
void RequireSizeStated(const std::string& problem, uint64_t size) {
    const std::string key = "the file has ";
    for (size_t at = problem.find(key); at != std::string::npos; at = problem.find(key, at + 1)) {
        const size_t from = at + key.size();
        size_t to = from;
        while (to < problem.size() && problem[to] >= '0' && problem[to] <= '9') ++to;
        // An empty run of digits fails too, since `D` gives at least one digit. A message without
        // the phrase passes.
        FUZZ_REQUIRE(problem.substr(from, to - from) == D(size), "'%s' for a file of %llu bytes", problem.c_str(),
                     (unsigned long long)size);
    }
}

// `got` is `want`, where a "*" in `want` stands for a name: letters and '_'.
bool Matches(const std::string& got, const std::string& want) {
    const size_t star = want.find('*');
    if (star == std::string::npos) return got == want;
    const std::string pre = want.substr(0, star), post = want.substr(star + 1);
    // The `<=` asks for at least one character in place of the "*" and keeps the two fixed parts
    // from overlapping. For "segment 2 (*) ends" and "segment 2 (PT_LOAD) ends" the part left over
    // is "PT_LOAD".
    if (got.size() <= pre.size() + post.size() || got.compare(0, pre.size(), pre) != 0 ||
        got.compare(got.size() - post.size(), post.size(), post) != 0)
        return false;
    for (size_t i = pre.size(); i < got.size() - post.size(); ++i)
        if (!((got[i] >= 'A' && got[i] <= 'Z') || (got[i] >= 'a' && got[i] <= 'z') || got[i] == '_')) return false;
    return true;
}

// Runs the check and the link reader, tests what must hold for any input, then works out the
// expected verdict. Files that pass the header rules and are accepted go on to `Accepted` and to
// the cut file.
void CheckAs(const uint8_t* data, size_t size, ModuleFormat format) {
    const standin::ModuleFileCheck got = CheckCopy(data, size, format);
    FUZZ_REQUIRE(got.ok == got.problem.empty(), "ok %d with problem '%s'", got.ok, got.problem.c_str());
    const standin::ModuleFileLinks links = LinksOfCopy(data, size, format);
    // One-sided: the link reader may still refuse a file that the check accepts.
    FUZZ_REQUIRE(got.ok || links.check.problem == got.problem, "links read with '%s' where the check says '%s'",
                 links.check.problem.c_str(), got.problem.c_str());
    FUZZ_REQUIRE(links.check.ok || (links.imports.empty() && links.exports.empty() && links.unnamed_exports == 0),
                 "names read from a refused file: '%s'", links.check.problem.c_str());
    RequireSizeStated(got.problem, size);
    const File f{data, size};
    // The literal is split because "E" is a hexadecimal digit and would otherwise join the \x7F
    // escape.
    const bool elf = size >= 4 && std::memcmp(data, "\x7F" "ELF", 4) == 0;
    const bool mz = size >= 2 && data[0] == 'M' && data[1] == 'Z';
    const std::string wanted = std::string("; this sem-host loads ") + standin::FormatName(format);
    std::string first = "it starts with the bytes";
    // Setting bit 8 keeps the leading zero of a byte: 0x0A becomes 0x10A, "0x10A", and from the
    // fourth character on "0A". A shorter file lists fewer bytes.
    for (size_t i = 0; i < size && i < 4; ++i) first += " " + H(data[i] | 0x100).substr(3);
    Verdict v;
    Elf e{format == ModuleFormat::Elf64X86_64, {}, {}};
    Pe p;
    // The kind is settled before any header is read, and a file of the other known kind gets a
    // message of its own.
    if (size == 0) v.problem = "an empty file";
    else if (format == ModuleFormat::Pe32I386 && elf) v.problem = "an ELF file, not a PE file" + wanted;
    else if (format == ModuleFormat::Pe32I386 && !mz) v.problem = "not a PE file (" + first + ")" + wanted;
    else if (format != ModuleFormat::Pe32I386 && mz) v.problem = "a PE file (a Windows DLL), not an ELF file" + wanted;
    else if (format != ModuleFormat::Pe32I386 && !elf) v.problem = "not an ELF file (" + first + ")" + wanted;
    else v = format == ModuleFormat::Pe32I386 ? p.Headers(f) : e.Headers(f);
    if (!v.deeper) {
        // The "*" counts only for ELF segment messages. A PE section name may itself contain one,
        // and there the text must be equal.
        FUZZ_REQUIRE(v.any_name ? Matches(got.problem, v.problem) : got.problem == v.problem,
                     "as %s:\n  '%s'\nexpected\n  '%s'", standin::FormatName(format),
                     got.problem.c_str(), v.problem.c_str());
        return;
    }
    if (!got.ok) return;  // a rule past the headers refused it
    if (format == ModuleFormat::Pe32I386) p.Accepted(f);
    else e.Accepted(f);
    // Cut one byte short of what the headers put in the file: refused, naming the cut size.
    const uint64_t cut = v.needed_end - 1;
    // The cut is a shorter file and never negative: `needed_end` covers at least the header
    // tables, and each part added to it was first shown to lie in the input.
    const standin::ModuleFileCheck short_file = CheckCopy(data, static_cast<size_t>(cut), format);
    FUZZ_REQUIRE(!short_file.ok && short_file.problem.find("the file has " + D(cut)) != std::string::npos,
                 "cut to %llu bytes: '%s'", (unsigned long long)cut, short_file.problem.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each input is tried as all three kinds, so a file of one kind also tests how the others
    // refuse it.
    for (const ModuleFormat format : kFormats) CheckAs(data, size, format);
    return 0;
}
