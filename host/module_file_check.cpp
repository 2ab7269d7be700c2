// The checks of a module file's headers before the system loader sees them
// (host/module_file_check.h): ELF for the Linux legs, PE32 for win32.
#include "host/module_file_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/hex.h"

namespace standin {

namespace {

std::string Dec(uint64_t v) { return std::to_string(v); }

// Little-endian reads that answer false past the end; all arithmetic in 64 bits.
class Bytes {
public:
    // Keeps the pointer without copying, so the caller's buffer must outlive this object and the
    // checks that refer to it.
    Bytes(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
    uint64_t size() const { return size_; }
    // Compares by subtraction, since offset + length could wrap for values read from a 64-bit
    // header. With a size of 100, offset 90 and length 20, the second test is 20 <= 10 and fails.
    // An empty range right at the end passes.
    bool Has(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    // Builds the value byte by byte, lowest first, so it works on an unaligned offset and whatever
    // the byte order of the machine running the check: the bytes 34 12 read with width 2 give
    // 0x1234. The width may be at most 8.
    uint64_t U(uint64_t offset, unsigned width) const {  // callers check Has first
        uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= static_cast<uint64_t>(data_[offset + i]) << (8 * i);
        return v;
    }
    // A NUL within [offset, limit).
    bool Terminated(uint64_t offset, uint64_t limit) const {
        // Clamps the limit first, so a table size larger than the file cannot carry the search
        // past the buffer. An empty range counts as not terminated.
        if (limit > size_) limit = size_;
        return offset < limit && std::memchr(data_ + offset, 0, static_cast<size_t>(limit - offset)) != nullptr;
    }
    const uint8_t* data() const { return data_; }

private:
    const uint8_t* data_;
    uint64_t size_;
};

// Picks the verb by the last letter of `what`, so a plural reads "program headers end" and a
// singular "the ELF header ends". `what` must not be empty, because back() is called on it.
std::string Truncated(const std::string& what, uint64_t end, uint64_t size) {
    return "truncated: " + what + " end" + (what.back() == 's' ? "" : "s") + " at byte " + Dec(end) +
           ", the file has " + Dec(size);
}

// A part that would start at or past the end of the file: a cut file, or an
// offset that is wrong.
std::string PastTheEnd(const std::string& what, uint64_t start, uint64_t size) {
    return "truncated or corrupt: " + what + " start" + (what.back() == 's' ? "" : "s") + " at byte " + Dec(start) +
           ", the file has " + Dec(size);
}

// Gives up to four bytes in hex for the message about a file of an unknown kind; a shorter file
// simply yields fewer. It relies on b.size() and not on an earlier Has.
std::string FirstBytes(const Bytes& b) {
    std::string out = "it starts with the bytes";
    for (uint64_t i = 0; i < 4 && i < b.size(); ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, " %02X", b.data()[i]);
        out += buf;
    }
    return out;
}

// --------------------------------------------------------------------------
// ELF

// The header values the check looks for.
constexpr uint64_t kEtDyn = 3;                  // e_type of a shared object
constexpr uint16_t kEmX86_64 = 62, kEm386 = 3;  // e_machine
// Run acts on PT_LOAD, PT_DYNAMIC and PT_GNU_RELRO; the other types are here so that SegmentType
// can name them in a message.
enum ProgramHeaderType : uint32_t {  // p_type
    kPtLoad = 1,
    kPtDynamic = 2,
    kPtInterp = 3,
    kPtNote = 4,
    kPtPhdr = 6,
    kPtTls = 7,
    kPtGnuEhFrame = 0x6474E550,
    kPtGnuStack = 0x6474E551,
    kPtGnuRelro = 0x6474E552,
};
// The tags up to kDtRelr serve as indexes into the table in CheckDynamic. Those from kDtGnuHash on
// are far too large for that and get a variable each there.
enum DynamicTag : uint64_t {  // d_tag
    kDtNull = 0,
    kDtNeeded = 1,
    kDtPltRelSz = 2,
    kDtHash = 4,
    kDtStrTab = 5,
    kDtSymTab = 6,
    kDtRela = 7,
    kDtRelaSz = 8,
    kDtStrSz = 10,
    kDtInit = 12,
    kDtFini = 13,
    kDtSoName = 14,
    kDtRPath = 15,
    kDtRel = 17,
    kDtRelSz = 18,
    kDtPltRel = 20,
    kDtTextRel = 22,
    kDtJmpRel = 23,
    kDtInitArray = 25,
    kDtFiniArray = 26,
    kDtInitArraySz = 27,
    kDtFiniArraySz = 28,
    kDtRunPath = 29,
    kDtFlags = 30,
    kDtRelrSz = 35,
    kDtRelr = 36,
    kDtGnuHash = 0x6FFFFEF5,
    kDtVerSym = 0x6FFFFFF0,
    kDtRelaCount = 0x6FFFFFF9,
    kDtRelCount = 0x6FFFFFFA,
    kDtVerDef = 0x6FFFFFFC,
    kDtVerDefNum = 0x6FFFFFFD,
    kDtVerNeed = 0x6FFFFFFE,
    kDtVerNeedNum = 0x6FFFFFFF,
};
// Must stay above the largest small tag that is looked up (kDtRelr, 36), because tags[] is indexed
// with these enumerators without a bounds test.
constexpr uint64_t kDtKeptByNumber = 40;  // the tags below this are kept in a table by number
// The same limit holds for the entries of a chain and for the auxiliary records of one entry. It
// bounds the work when tiny links make the records overlap.
constexpr uint64_t kMaxVersionRecords = 4096;  // followed in one chain at most

// For messages: a type without a case here reads "segment", as in "segment 3 (segment)", where the
// index still tells which header is meant.
const char* SegmentType(uint32_t type) {
    switch (type) {
        case kPtLoad: return "PT_LOAD";
        case kPtDynamic: return "PT_DYNAMIC";
        case kPtInterp: return "PT_INTERP";
        case kPtNote: return "PT_NOTE";
        case kPtPhdr: return "PT_PHDR";
        case kPtTls: return "PT_TLS";
        case kPtGnuEhFrame: return "PT_GNU_EH_FRAME";
        case kPtGnuStack: return "PT_GNU_STACK";
        case kPtGnuRelro: return "PT_GNU_RELRO";
        default: return "segment";
    }
}

// The addresses a module can be mapped at: 47 bits on x86-64, 32 on i386
// (a larger value only comes from a corrupt header).
constexpr uint64_t kAddressSpace = uint64_t{1} << 47;

// Both ELF classes are widened to 64 bits here, so that one set of range tests serves them. A
// PT_LOAD entry passes the address checks in Run before it is stored; the dynamic and RELRO
// segments are tested against the loaded ones afterwards.
struct Segment {
    uint64_t offset, vaddr, filesz, memsz;
    uint64_t flags;  // p_flags
};
constexpr uint64_t kPfWrite = 2;      // p_flags: writable
constexpr uint64_t kRelativeRelocation = 8;  // R_386_RELATIVE and R_X86_64_RELATIVE alike
constexpr uint64_t kDfTextRel = 4;    // DT_FLAGS: relocations may write to read-only segments

// A dynamic section's entry as the check read it.
struct Tag {
    uint64_t value = 0;
    bool present = false;
};

// What the dynamic section says, and what the check has learnt of it.
struct Dynamic {
    uint64_t address = 0;       // the dynamic section's own
    Tag tags[kDtKeptByNumber];  // the tags below kDtKeptByNumber, by number
    Tag gnu_hash, versym, verdef, verdefnum, verneed, verneednum, relcount, relacount;
    std::vector<uint64_t> names;   // string table offsets: DT_NEEDED, DT_SONAME, DT_RPATH, DT_RUNPATH
    std::vector<uint64_t> needed;  // those of DT_NEEDED
    uint64_t strtab_off = 0;       // the string table's file offset
    // The symbols known to be in the symbol table: those its hash tables
    // count, and once the relocations are read, those they name.
    uint64_t symbols = 0;
    bool symbols_counted = false;  // DT_HASH counts them all
    const Tag& operator[](DynamicTag tag) const { return tags[tag]; }
};

// The tags above kDtKeptByNumber that the check reads, and where it keeps them.
struct NamedTag {
    DynamicTag tag;
    Tag Dynamic::*field;
};
constexpr NamedTag kNamedTags[] = {
    {kDtGnuHash, &Dynamic::gnu_hash},     {kDtVerSym, &Dynamic::versym},         {kDtVerDef, &Dynamic::verdef},
    {kDtVerDefNum, &Dynamic::verdefnum},  {kDtVerNeed, &Dynamic::verneed},       {kDtVerNeedNum, &Dynamic::verneednum},
    {kDtRelCount, &Dynamic::relcount},    {kDtRelaCount, &Dynamic::relacount},
};

class ElfCheck {
public:
    ElfCheck(const Bytes& b, bool is64, ModuleFileLinks* links)
        : b_(b), is64_(is64), word_(is64 ? 8 : 4), links_(links) {}

    std::string Run(uint16_t machine) {
        const uint64_t ehsize = is64_ ? 64 : 52;
        if (!b_.Has(0, ehsize)) return Truncated("the ELF header", ehsize, b_.size());
        const unsigned file_class = b_.data()[4];
        if (file_class != (is64_ ? 2u : 1u))
            return std::string("an ELF file of class ") + (file_class == 1 ? "32-bit" : file_class == 2 ? "64-bit" : Dec(file_class)) +
                   ", not " + (is64_ ? "64-bit" : "32-bit");
        if (b_.data()[5] != 1) return "an ELF file that is not little-endian (EI_DATA " + Dec(b_.data()[5]) + ")";
        const uint64_t type = b_.U(16, 2), file_machine = b_.U(18, 2);
        if (type != kEtDyn) return "an ELF file of type " + Dec(type) + ", not a shared object (ET_DYN, 3)";
        if (file_machine != machine)
            return "an ELF file for machine " + Dec(file_machine) + ", not " + (machine == kEmX86_64 ? "x86-64 (62)" : "i386 (3)");
        const uint64_t phoff = is64_ ? b_.U(32, 8) : b_.U(28, 4);
        const uint64_t phentsize = b_.U(is64_ ? 54 : 42, 2), phnum = b_.U(is64_ ? 56 : 44, 2);
        const uint64_t want_entsize = is64_ ? 56 : 32;
        if (phnum == 0) return "an ELF file without program headers";
        if (phentsize != want_entsize)
            return "corrupt ELF header: program header entries of " + Dec(phentsize) + " bytes, not " + Dec(want_entsize);
        if (phoff >= b_.size()) return PastTheEnd("program headers", phoff, b_.size());
        const uint64_t phend = phoff + phnum * phentsize;
        if (!b_.Has(phoff, phnum * phentsize)) return Truncated("program headers", phend, b_.size());

        Segment dynamic{}, relro{};
        bool has_dynamic = false, has_relro = false;
        uint64_t relro_index = 0;
        for (uint64_t i = 0; i < phnum; ++i) {
            const uint64_t p = phoff + i * phentsize;
            const uint32_t ptype = static_cast<uint32_t>(b_.U(p, 4));
            Segment s;
            s.offset = b_.U(p + (is64_ ? 8 : 4), word_);
            s.vaddr = b_.U(p + (is64_ ? 16 : 8), word_);
            s.filesz = b_.U(p + (is64_ ? 32 : 16), word_);
            s.memsz = b_.U(p + (is64_ ? 40 : 20), word_);
            s.flags = b_.U(p + (is64_ ? 4 : 24), 4);
            const std::string name = "segment " + Dec(i) + " (" + SegmentType(ptype) + ")";
            if (s.filesz > 0 && !b_.Has(s.offset, s.filesz)) {
                if (s.offset >= b_.size()) return PastTheEnd(name, s.offset, b_.size());
                return Truncated(name, s.offset + s.filesz, b_.size());
            }
            if (ptype == kPtLoad) {
                if (s.filesz > s.memsz)
                    return "corrupt program header: " + name + " has " + Dec(s.filesz) +
                           " bytes in the file but only " + Dec(s.memsz) + " in memory";
                if (s.memsz > kAddressSpace || s.vaddr > kAddressSpace - s.memsz)
                    return "corrupt program header: " + name + " at address " + HexUpper(s.vaddr) + " with " +
                           Dec(s.memsz) + " bytes in memory runs past the end of the address space";
                // The loader maps the segments in order, each above the one
                // before: one that reaches into the next maps over it (or over
                // whatever lies there, the tool's own memory included).
                if (!loads_.empty()) {
                    const Segment& before = loads_.back();
                    if (s.vaddr < before.vaddr + before.memsz)
                        return "corrupt program header: " + name + " at address " + HexUpper(s.vaddr) +
                               " lies below the end of the loadable segment before it (" + HexUpper(before.vaddr) +
                               " + " + Dec(before.memsz) + " bytes = " + HexUpper(before.vaddr + before.memsz) +
                               "): loadable segments must follow each other without overlapping";
                }
                loads_.push_back(s);
            } else if (ptype == kPtDynamic) {
                dynamic = s;
                has_dynamic = true;
            } else if (ptype == kPtGnuRelro) {
                relro = s;
                relro_index = i;
                has_relro = true;
            }
        }
        if (loads_.empty()) return "an ELF file without a loadable segment (PT_LOAD)";
        // The loader makes the RELRO range read-only after relocating: it
        // must lie inside one loadable segment, or the loader protects
        // memory that is not the module's.
        if (has_relro && relro.memsz > 0 && !InMemory(relro.vaddr, relro.memsz))
            return "corrupt program header: segment " + Dec(relro_index) + " (PT_GNU_RELRO) at address " +
                   HexUpper(relro.vaddr) + " with " + Dec(relro.memsz) +
                   " bytes lies outside the loadable segment that holds it";
        if (!has_dynamic) return "an ELF file without a dynamic segment (PT_DYNAMIC): not a shared library";
        return CheckDynamic(dynamic);
    }

private:
    // The file offset of [vaddr, vaddr + length) when a loaded segment holds
    // it in its file part.
    bool FileOffset(uint64_t vaddr, uint64_t length, uint64_t* offset) const {
        for (const Segment& s : loads_)
            if (vaddr >= s.vaddr && vaddr - s.vaddr <= s.filesz && length <= s.filesz - (vaddr - s.vaddr)) {
                *offset = s.offset + (vaddr - s.vaddr);
                return true;
            }
        return false;
    }
    bool InWritableMemory(uint64_t vaddr, uint64_t length) const {
        for (const Segment& s : loads_)
            if ((s.flags & kPfWrite) != 0 && vaddr >= s.vaddr && vaddr - s.vaddr <= s.memsz &&
                length <= s.memsz - (vaddr - s.vaddr))
                return true;
        return false;
    }
    bool InMemory(uint64_t vaddr, uint64_t length) const {
        for (const Segment& s : loads_)
            if (vaddr >= s.vaddr && vaddr - s.vaddr <= s.memsz && length <= s.memsz - (vaddr - s.vaddr)) return true;
        return false;
    }
    static std::string Outside(const char* table, uint64_t vaddr, uint64_t length) {
        return std::string("the dynamic section's ") + table + " (address " + HexUpper(vaddr) + ", " + Dec(length) +
               " bytes) lies outside the file's loaded segments";
    }

    // The dynamic section, one concern at a time, in the order the loader
    // meets them: its entries, the string table, the symbol table and its
    // hash tables, the version tables, the relocations, the code it runs;
    // then the names the file links by.
    std::string CheckDynamic(const Segment& dynamic) {
        Dynamic d;
        d.address = dynamic.vaddr;
        if (std::string p = ReadDynamic(dynamic, &d); !p.empty()) return p;
        using Step = std::string (ElfCheck::*)(Dynamic&);
        static constexpr Step kSteps[] = {
            &ElfCheck::CheckStrings,  &ElfCheck::SizeSymbols,       &ElfCheck::CheckSymbols,
            &ElfCheck::CheckVersions, &ElfCheck::CheckRelocations, &ElfCheck::CheckCode,
            &ElfCheck::ReadLinks,
        };
        for (const Step step : kSteps)
            if (std::string p = (this->*step)(d); !p.empty()) return p;
        return "";
    }

    // Its entries, up to DT_NULL.
    std::string ReadDynamic(const Segment& dynamic, Dynamic* d) const {
        uint64_t at = 0;
        if (!FileOffset(dynamic.vaddr, dynamic.filesz, &at))
            return "the dynamic segment (address " + HexUpper(dynamic.vaddr) + ") lies outside the file's loaded segments";
        const uint64_t entsize = 2 * word_;
        for (uint64_t e = 0; e + entsize <= dynamic.filesz; e += entsize) {
            const uint64_t tag = b_.U(at + e, word_), value = b_.U(at + e + word_, word_);
            if (tag == kDtNull) return "";
            if (tag < kDtKeptByNumber) d->tags[tag] = Tag{value, true};
            for (const NamedTag& t : kNamedTags)
                if (tag == t.tag) d->*t.field = Tag{value, true};
            if (tag == kDtNeeded || tag == kDtSoName || tag == kDtRPath || tag == kDtRunPath) d->names.push_back(value);
            if (tag == kDtNeeded) d->needed.push_back(value);
        }
        return "the dynamic section has no terminating DT_NULL entry within its segment";
    }

    // The string table, and the library names in it.
    std::string CheckStrings(Dynamic& d) {
        if (!d[kDtStrTab].present || !d[kDtStrSz].present)
            return "the dynamic section lacks its string table (DT_STRTAB, DT_STRSZ)";
        const uint64_t strtab = d[kDtStrTab].value, strsz = d[kDtStrSz].value;
        if (!FileOffset(strtab, strsz, &d.strtab_off)) return Outside("string table (DT_STRTAB)", strtab, strsz);
        for (const uint64_t name : d.names)
            if (name >= strsz || !b_.Terminated(d.strtab_off + name, d.strtab_off + strsz))
                return "a library name in the dynamic section (string " + Dec(name) +
                       ") lies outside its string table of " + Dec(strsz) + " bytes";
        return "";
    }

    // The symbol table and the hash tables that index it, which size it: the
    // symbols DT_HASH counts (nchain), else those DT_GNU_HASH reaches.
    std::string SizeSymbols(Dynamic& d) {
        const uint64_t symtab = d[kDtSymTab].value;
        uint64_t off = 0;
        if (!d[kDtSymTab].present) return "the dynamic section lacks its symbol table (DT_SYMTAB)";
        if (!FileOffset(symtab, SymbolEntry(), &off)) return Outside("symbol table (DT_SYMTAB)", symtab, SymbolEntry());
        if (!d[kDtHash].present && !d.gnu_hash.present)
            return "the dynamic section has no symbol hash table (DT_HASH or DT_GNU_HASH): no symbol can be found";
        if (d[kDtHash].present) {
            const uint64_t table = d[kDtHash].value;
            if (!FileOffset(table, 8, &off)) return Outside("hash table (DT_HASH)", table, 8);
            const uint64_t nbucket = b_.U(off, 4), nchain = b_.U(off + 4, 4);
            const uint64_t length = 8 + 4 * (nbucket + nchain);
            if (!FileOffset(table, length, &off)) return Outside("hash table (DT_HASH)", table, length);
            d.symbols = nchain;
            d.symbols_counted = true;
        }
        if (d.gnu_hash.present) {
            uint64_t reached = 0;
            if (std::string p = GnuHashSymbols(d.gnu_hash.value, &reached); !p.empty()) return p;
            if (!d.symbols_counted) d.symbols = reached;
        }
        return "";
    }

    // The number of symbols the GNU hash table reaches: one past the last
    // symbol of the chain of its highest bucket, and never fewer than
    // symoffset, its first hashed symbol. The symbols below symoffset are the
    // ones it does not hash (the imports among them), and when it hashes
    // none its symoffset is 1 however many there are: the table gives a
    // lower bound, and for a file without DT_HASH the relocations name the
    // rest (CheckRelocations).
    std::string GnuHashSymbols(uint64_t table, uint64_t* symbols) const {
        uint64_t off = 0;
        if (!FileOffset(table, 16, &off)) return Outside("GNU hash table (DT_GNU_HASH)", table, 16);
        const uint64_t nbuckets = b_.U(off, 4), symoffset = b_.U(off + 4, 4), bloom = b_.U(off + 8, 4);
        const uint64_t length = 16 + bloom * word_ + nbuckets * 4;
        if (!FileOffset(table, length, &off)) return Outside("GNU hash table (DT_GNU_HASH)", table, length);
        const uint64_t buckets = off + 16 + bloom * word_;
        uint64_t highest = 0;
        for (uint64_t i = 0; i < nbuckets; ++i) highest = std::max(highest, b_.U(buckets + 4 * i, 4));
        *symbols = symoffset;
        if (highest < symoffset) return "";
        const uint64_t chains = table + length;
        for (uint64_t i = highest;; ++i) {
            uint64_t at = 0;
            if (!FileOffset(chains + 4 * (i - symoffset), 4, &at))
                return Outside("GNU hash table (DT_GNU_HASH)'s chains", chains, 4 * (i - symoffset + 1));
            if ((b_.U(at, 4) & 1) != 0) {
                *symbols = i + 1;
                return "";
            }
        }
    }

    // The symbols the hash tables count, and their versions.
    std::string CheckSymbols(Dynamic& d) {
        uint64_t off = 0;
        if (d.versym.present && !FileOffset(d.versym.value, 2, &off))
            return Outside("version table (DT_VERSYM)", d.versym.value, 2);
        return SymbolsProblem(d, 0, d.symbols);
    }

    // Symbols [from, to): their entries in the symbol table and in the
    // version table lie in the file, their names in the string table.
    std::string SymbolsProblem(const Dynamic& d, uint64_t from, uint64_t to) const {
        if (to <= from) return "";
        const uint64_t symtab = d[kDtSymTab].value, syment = SymbolEntry(), strsz = d[kDtStrSz].value;
        uint64_t off = 0;
        if (!FileOffset(symtab, to * syment, &off)) return Outside("symbol table (DT_SYMTAB)", symtab, to * syment);
        for (uint64_t i = from; i < to; ++i)
            if (b_.U(off + i * syment, 4) >= strsz)
                return "the name of symbol " + Dec(i) + " of the symbol table (DT_SYMTAB), string " +
                       Dec(b_.U(off + i * syment, 4)) + ", lies outside its string table of " + Dec(strsz) + " bytes";
        uint64_t versions = 0;
        if (d.versym.present && !FileOffset(d.versym.value, to * 2, &versions))
            return Outside("version table (DT_VERSYM)", d.versym.value, to * 2);
        return "";
    }

    // The version records: those of the libraries it needs, and its own.
    std::string CheckVersions(Dynamic& d) {
        const uint64_t strsz = d[kDtStrSz].value;
        if (std::string p = CheckVersionChain(d.verneed, d.verneednum, "DT_VERNEED", 16, strsz); !p.empty()) return p;
        return CheckVersionChain(d.verdef, d.verdefnum, "DT_VERDEF", 20, strsz);
    }

    // The relocation tables and the address lists: each lies in the file (a
    // list in memory), each relocation writes inside a writable loaded
    // segment (any loaded one with text relocations) and names a symbol the
    // symbol table has. With DT_HASH the table has nchain symbols; with
    // DT_GNU_HASH alone a relocation may name one beyond the symbols the hash
    // table reaches (one it does not hash), as long as the symbol table has
    // room for it (SymbolRoom); those it names join the symbols checked.
    std::string CheckRelocations(Dynamic& d) {
        const bool text_relocations =
            d[kDtTextRel].present || (d[kDtFlags].present && (d[kDtFlags].value & kDfTextRel) != 0);
        struct Table {
            DynamicTag tag, size_tag;
            const char* name;
            uint64_t entry;  // 0: a list of addresses, which must lie in memory
        };
        const uint64_t rela = is64_ ? 24u : 12u, rel = is64_ ? 16u : 8u;
        const Table tables[] = {
            {kDtRela, kDtRelaSz, "relocations (DT_RELA)", rela},
            {kDtRel, kDtRelSz, "relocations (DT_REL)", rel},
            {kDtJmpRel, kDtPltRelSz, "PLT relocations (DT_JMPREL)", d[kDtPltRel].value == kDtRela ? rela : rel},
            {kDtInitArray, kDtInitArraySz, "constructors (DT_INIT_ARRAY)", 0},
            {kDtFiniArray, kDtFiniArraySz, "destructors (DT_FINI_ARRAY)", 0},
            {kDtRelr, kDtRelrSz, "relative relocations (DT_RELR)", 0},
        };
        const SymbolRoom room = d.symbols_counted ? SymbolRoom{d.symbols, ""} : RoomForSymbols(d);
        uint64_t named = d.symbols;  // one past the highest symbol named
        uint64_t off = 0;
        for (const Table& t : tables) {
            if (!d[t.tag].present) continue;
            const uint64_t addr = d[t.tag].value, length = d[t.size_tag].value;
            if (t.entry == 0) {
                if (!InMemory(addr, length)) return Outside(t.name, addr, length);
                continue;
            }
            if (!FileOffset(addr, length, &off)) return Outside(t.name, addr, length);
            // DT_RELCOUNT / DT_RELACOUNT: the table's first entries are
            // relative relocations, which the loader applies without
            // looking at their type (and asserts it).
            const Tag& relative = t.tag == kDtRel ? d.relcount : t.tag == kDtRela ? d.relacount : Tag{};
            for (uint64_t r = 0; r + t.entry <= length; r += t.entry) {
                const auto entry = [&] { return std::string("the ") + t.name + " entry " + Dec(r / t.entry); };
                const uint64_t target = b_.U(off + r, word_);
                const uint64_t info = b_.U(off + r + word_, word_);
                const uint64_t symbol = is64_ ? info >> 32 : info >> 8;
                const uint64_t type = is64_ ? info & 0xFFFFFFFFu : info & 0xFFu;
                if (relative.present && r / t.entry < relative.value && type != kRelativeRelocation)
                    return entry() + " has type " + Dec(type) + ", but the dynamic section counts its first " +
                           Dec(relative.value) + " entries as relative relocations (" +
                           (t.tag == kDtRel ? "DT_RELCOUNT" : "DT_RELACOUNT") + ")";
                if (!InMemory(target, word_))
                    return entry() + " writes to address " + HexUpper(target) + ", outside the loaded segments";
                // Without text relocations the loader writes straight into
                // the page: a read-only one (code, the headers) faults it.
                if (!text_relocations && !InWritableMemory(target, word_))
                    return entry() + " writes to address " + HexUpper(target) + ", in a read-only segment";
                if (symbol != 0 && symbol >= room.symbols)
                    return entry() + " names symbol " + Dec(symbol) + " of a symbol table (DT_SYMTAB) of " +
                           (room.bound.empty() ? Dec(room.symbols)
                                               : "at most " + Dec(room.symbols) + " symbols, " + room.bound);
                named = std::max(named, symbol + 1);
            }
        }
        if (std::string p = SymbolsProblem(d, d.symbols, named); !p.empty()) return p;
        d.symbols = named;
        return "";
    }

    // The most symbols the table can hold where no hash table counts them:
    // up to the nearest table that the dynamic section places above it (the
    // string table, in the files the linkers write), else up to the end of
    // the file part of the loaded segment that holds it.
    struct SymbolRoom {
        uint64_t symbols;
        std::string bound;  // "up to the string table (DT_STRTAB) at 0x310"
    };
    SymbolRoom RoomForSymbols(const Dynamic& d) const {
        const uint64_t symtab = d[kDtSymTab].value;
        uint64_t end = symtab;
        std::string bound;
        for (const Segment& s : loads_)
            if (symtab >= s.vaddr && symtab - s.vaddr <= s.filesz) {
                end = s.vaddr + s.filesz;
                bound = "up to the end of the loaded segment's bytes in the file at " + HexUpper(end);
                break;
            }
        const struct {
            Tag tag;
            const char* name;
        } tables[] = {
            {d[kDtStrTab], "the string table (DT_STRTAB)"},
            {d[kDtHash], "the hash table (DT_HASH)"},
            {d.gnu_hash, "the GNU hash table (DT_GNU_HASH)"},
            {d.versym, "the version table (DT_VERSYM)"},
            {d.verneed, "the version needs (DT_VERNEED)"},
            {d.verdef, "the version definitions (DT_VERDEF)"},
            {d[kDtRela], "the relocations (DT_RELA)"},
            {d[kDtRel], "the relocations (DT_REL)"},
            {d[kDtJmpRel], "the PLT relocations (DT_JMPREL)"},
            {d[kDtRelr], "the relative relocations (DT_RELR)"},
            {Tag{d.address, true}, "the dynamic section"},
        };
        for (const auto& t : tables)
            if (t.tag.present && t.tag.value > symtab && t.tag.value < end) {
                end = t.tag.value;
                bound = std::string("up to ") + t.name + " at " + HexUpper(end);
            }
        return SymbolRoom{(end - symtab) / SymbolEntry(), bound};
    }

    // The code it runs at load and unload (DT_INIT, DT_FINI) lies in memory.
    std::string CheckCode(Dynamic& d) {
        for (const DynamicTag tag : {kDtInit, kDtFini})
            if (d[tag].present && !InMemory(d[tag].value, 1))
                return Outside(tag == kDtInit ? "initialiser (DT_INIT)" : "finaliser (DT_FINI)", d[tag].value, 1);
        return "";
    }

    // The names it links by, when asked for: the libraries it needs, the
    // symbols it exports.
    std::string ReadLinks(Dynamic& d) {
        if (links_ == nullptr) return "";
        const char* strings = reinterpret_cast<const char*>(b_.data() + d.strtab_off);
        for (const uint64_t name : d.needed) links_->imports.emplace_back(strings + name);
        return ReadExports(d[kDtSymTab].value, d.symbols, d.strtab_off, d[kDtStrSz].value);
    }

    uint64_t SymbolEntry() const { return is64_ ? 24 : 16; }

    // The defined symbols that other files can bind to.
    std::string ReadExports(uint64_t symtab, uint64_t symbols, uint64_t strtab_off, uint64_t strsz) const {
        const uint64_t syment = is64_ ? 24 : 16;
        uint64_t off = 0;
        // The count may have been taken anew by GnuHashSymbols, so the range is tested for that
        // number before the entries are read.
        if (!FileOffset(symtab, symbols * syment, &off)) return Outside("symbol table (DT_SYMTAB)", symtab, symbols * syment);
        enum : uint64_t { kShnUndef = 0, kStbGlobal = 1, kStbWeak = 2, kStbGnuUnique = 10, kSttSection = 3, kSttFile = 4 };
        // Entry 0 is the reserved null symbol and is left out.
        for (uint64_t i = 1; i < symbols; ++i) {
            const uint64_t s = off + i * syment;
            const uint64_t name = b_.U(s, 4);
            // The class changes the order of the fields: name, info, other and section index come
            // first in a 64-bit entry, while in a 32-bit one the value and the size stand between
            // the name and the rest.
            const uint64_t info = b_.U(s + (is64_ ? 4 : 12), 1), other = b_.U(s + (is64_ ? 5 : 13), 1);
            const uint64_t shndx = b_.U(s + (is64_ ? 6 : 14), 2);
            // An info byte of 0x12 splits into binding 1 (global) and type 2 (function).
            // Visibility takes the low two bits of `other`.
            const uint64_t bind = info >> 4, type = info & 0xF, visibility = other & 3;
            // An undefined symbol is one this file needs from elsewhere, and section and file
            // symbols name no code or data to bind to.
            if (shndx == kShnUndef || type == kSttSection || type == kSttFile) continue;
            if (bind != kStbGlobal && bind != kStbWeak && bind != kStbGnuUnique) continue;
            // Leaves default (0) and protected (3), which other files can both bind to.
            if (visibility != 0 && visibility != 3) continue;  // hidden or internal
            // The name is copied up to its NUL on the next step, so that NUL has to lie within the
            // string table.
            if (name >= strsz || !b_.Terminated(strtab_off + name, strtab_off + strsz))
                return "the name of dynamic symbol " + Dec(i) + " (string " + Dec(name) +
                       ") lies outside its string table of " + Dec(strsz) + " bytes";
            links_->exports.emplace_back(reinterpret_cast<const char*>(b_.data() + strtab_off + name));
        }
        return "";
    }

    // A chain of version records: each must lie in the file, their links
    // too, and so must the auxiliary records of each (the names of the
    // versions, in the string table of `strsz` bytes).
    std::string CheckVersionChain(const Tag& start, const Tag& count, const char* name, uint64_t record,
                                  uint64_t strsz) const {
        if (!start.present) return "";
        const bool needs = record == 16;  // Verneed (16 bytes) or Verdef (20)
        const uint64_t aux_record = needs ? 16 : 8;
        uint64_t addr = start.value, off = 0;
        const uint64_t n = count.present ? count.value : 1;
        for (uint64_t i = 0; i < n && i < kMaxVersionRecords; ++i) {
            if (!FileOffset(addr, record, &off)) return Outside(name, addr, record);
            if (needs && b_.U(off + 4, 4) >= strsz)
                return std::string("the library name of ") + name + " entry " + Dec(i) + " (string " +
                       Dec(b_.U(off + 4, 4)) + ") lies outside its string table of " + Dec(strsz) + " bytes";
            const uint64_t aux_count = b_.U(off + (needs ? 2 : 6), 2);
            uint64_t aux = addr + b_.U(off + (needs ? 8 : 12), 4), aux_off = 0;
            for (uint64_t a = 0; a < aux_count && a < kMaxVersionRecords; ++a) {
                if (!FileOffset(aux, aux_record, &aux_off))
                    return Outside((std::string(name) + " entry " + Dec(i) + "'s version record " + Dec(a)).c_str(), aux,
                                   aux_record);
                const uint64_t version_name = b_.U(aux_off + (needs ? 8 : 0), 4);
                if (version_name >= strsz)
                    return std::string("the version name of ") + name + " entry " + Dec(i) + " (string " +
                           Dec(version_name) + ") lies outside its string table of " + Dec(strsz) + " bytes";
                const uint64_t aux_next = b_.U(aux_off + (needs ? 12 : 4), 4);
                if (aux_next == 0) break;
                aux += aux_next;
            }
            const uint64_t next = b_.U(off + (needs ? 12 : 16), 4);
            if (next == 0) break;
            addr += next;
        }
        return "";
    }

    // A reference, so the Bytes object must live as long as the check does.
    const Bytes& b_;
    bool is64_;
    // The size of an address in this class, 8 or 4: both the width to read and the unit in which
    // table sizes are reckoned.
    unsigned word_;
    ModuleFileLinks* links_;  // null: the check alone
    // Ascending by address, without overlaps, each with its file part inside the file. FileOffset
    // and its callers depend on this, so a segment may be added only after the tests in Run.
    std::vector<Segment> loads_;
};

// --------------------------------------------------------------------------
// PE

struct Section {
    // At most 8 bytes, taken from the file for messages; nothing is looked up by it.
    std::string name;
    // vaddr is relative to the image base (an RVA), whereas raw_offset counts from the start of
    // the file. FileOffset converts between the two.
    uint64_t vaddr, vsize, raw_size, raw_offset;
};

constexpr uint64_t kPeSignature = 0x4550;     // "PE\0\0"
constexpr uint64_t kMachineI386 = 0x14C;      // IMAGE_FILE_MACHINE_I386
constexpr uint64_t kFileDll = 0x2000;         // IMAGE_FILE_DLL
constexpr uint64_t kPe32Magic = 0x10B;        // the optional header of PE32
// The data directories, by index.
enum DataDirectory : uint64_t {
    kDirExport = 0,
    kDirImport = 1,
    kDirCertificate = 4,  // a file offset, never mapped
    kDirBaseRelocations = 5,
    kDirTls = 9,
    kDataDirectories = 16,
};

// Indexed by directory number, so the order must be that of the file format and the number of
// texts must match kDataDirectories.
const char* const kDirectoryNames[kDataDirectories] = {
    "export directory",        "import directory",  "resource directory",  "exception directory",
    "certificate table",       "base relocations",  "debug directory",     "architecture data",
    "global pointer",          "TLS directory",     "load configuration",  "bound imports",
    "import address table",    "delay imports",     "runtime header",      "reserved directory"};

class PeCheck {
public:
    PeCheck(const Bytes& b, ModuleFileLinks* links) : b_(b), links_(links) {}

    std::string Run() {
        if (!b_.Has(0, 64)) return Truncated("the DOS header", 64, b_.size());
        const uint64_t pe = b_.U(0x3C, 4);
        if (pe >= b_.size()) return PastTheEnd("the PE header", pe, b_.size());
        if (!b_.Has(pe, 24)) return Truncated("the PE header", pe + 24, b_.size());
        if (b_.U(pe, 4) != kPeSignature) return "no PE signature at byte " + Dec(pe) + " (an MS-DOS program?)";
        const uint64_t machine = b_.U(pe + 4, 2), nsections = b_.U(pe + 6, 2), optsize = b_.U(pe + 20, 2),
                       characteristics = b_.U(pe + 22, 2);
        if (machine != kMachineI386) return "a PE file for machine " + HexUpper(machine) + ", not i386 (0x14C)";
        if ((characteristics & kFileDll) == 0) return "a PE file that is not a DLL (characteristics " + HexUpper(characteristics) + ")";
        const uint64_t opt = pe + 24;
        if (optsize < 96) return "corrupt PE header: an optional header of " + Dec(optsize) + " bytes";
        if (!b_.Has(opt, optsize)) return Truncated("the optional header", opt + optsize, b_.size());
        if (b_.U(opt, 2) != kPe32Magic) return "a PE file whose optional header is not PE32 (magic " + HexUpper(b_.U(opt, 2)) + ")";
        image_base_ = b_.U(opt + 28, 4);
        image_size_ = b_.U(opt + 56, 4);
        headers_size_ = b_.U(opt + 60, 4);
        const uint64_t ndirs = b_.U(opt + 92, 4);
        if (96 + ndirs * 8 > optsize)
            return "corrupt PE header: " + Dec(ndirs) + " data directories do not fit an optional header of " +
                   Dec(optsize) + " bytes";
        if (headers_size_ > b_.size()) return Truncated("the headers", headers_size_, b_.size());
        const uint64_t table = opt + optsize;
        if (!b_.Has(table, nsections * 40)) return Truncated("the section table", table + nsections * 40, b_.size());
        for (uint64_t i = 0; i < nsections; ++i) {
            const uint64_t s = table + i * 40;
            Section sec;
            const char* raw_name = reinterpret_cast<const char*>(b_.data() + s);
            sec.name.assign(raw_name, strnlen(raw_name, 8));
            sec.vsize = b_.U(s + 8, 4);
            sec.vaddr = b_.U(s + 12, 4);
            sec.raw_size = b_.U(s + 16, 4);
            sec.raw_offset = b_.U(s + 20, 4);
            const std::string name = "section " + Dec(i) + " (" + sec.name + ")";
            if (sec.raw_size > 0 && !b_.Has(sec.raw_offset, sec.raw_size)) {
                if (sec.raw_offset >= b_.size()) return PastTheEnd(name + " data", sec.raw_offset, b_.size());
                return Truncated(name + " data", sec.raw_offset + sec.raw_size, b_.size());
            }
            const uint64_t span = sec.vsize ? sec.vsize : sec.raw_size;
            if (sec.vaddr + span > image_size_)
                return "corrupt section table: " + name + " ends at RVA " + HexUpper(sec.vaddr + span) +
                       ", past the image size " + HexUpper(image_size_);
            sections_.push_back(sec);
        }
        for (uint64_t d = 0; d < ndirs && d < kDataDirectories; ++d) {
            const uint64_t rva = b_.U(opt + 96 + d * 8, 4), size = b_.U(opt + 100 + d * 8, 4);
            if (rva == 0 && size == 0) continue;
            if (d == kDirCertificate) {
                if (!b_.Has(rva, size)) return Truncated("the certificate table", rva + size, b_.size());
                continue;
            }
            if (rva + size > image_size_)
                return std::string("the ") + kDirectoryNames[d] + " (RVA " + HexUpper(rva) + ", " + Dec(size) +
                       " bytes) lies outside the image (" + HexUpper(image_size_) + " bytes)";
            dirs_[d] = {rva, size};
        }
        if (std::string p = CheckExports(); !p.empty()) return p;
        if (std::string p = CheckImports(); !p.empty()) return p;
        if (std::string p = CheckRelocations(); !p.empty()) return p;
        return CheckTls();
    }

private:
    // A size of 0 means that the directory is absent.
    struct Dir {
        uint64_t rva = 0, size = 0;
    };

    bool FileOffset(uint64_t rva, uint64_t length, uint64_t* offset) const {
        if (rva + length <= headers_size_) {
            *offset = rva;
            return true;
        }
        for (const Section& s : sections_)
            if (rva >= s.vaddr && rva - s.vaddr <= s.raw_size && length <= s.raw_size - (rva - s.vaddr)) {
                *offset = s.raw_offset + (rva - s.vaddr);
                return true;
            }
        return false;
    }
    // A NUL-terminated string at `rva`, within the file part that holds it.
    bool StringAt(uint64_t rva) const {
        uint64_t off = 0;
        if (!FileOffset(rva, 1, &off)) return false;
        for (const Section& s : sections_)
            if (rva >= s.vaddr && rva - s.vaddr < s.raw_size) return b_.Terminated(off, s.raw_offset + s.raw_size);
        return b_.Terminated(off, headers_size_);
    }
    static std::string Outside(const std::string& what, uint64_t rva, uint64_t length) {
        return what + " (RVA " + HexUpper(rva) + ", " + Dec(length) + " bytes) lies outside the file's sections";
    }

    std::string CheckExports() {
        const Dir& d = dirs_[kDirExport];
        if (d.size == 0) return "a DLL without an export directory";
        uint64_t off = 0;
        if (!FileOffset(d.rva, 40, &off)) return Outside("the export directory", d.rva, 40);
        const uint64_t name = b_.U(off + 12, 4), nfunctions = b_.U(off + 20, 4), nnames = b_.U(off + 24, 4),
                       functions = b_.U(off + 28, 4), names = b_.U(off + 32, 4), ordinals = b_.U(off + 36, 4);
        if (name != 0 && !StringAt(name)) return Outside("the export directory's library name", name, 1);
        if (nfunctions > 65536 || nnames > nfunctions)
            return "corrupt export directory: " + Dec(nfunctions) + " functions and " + Dec(nnames) + " names";
        if (!FileOffset(functions, nfunctions * 4, &off))
            return Outside("the export address table", functions, nfunctions * 4);
        for (uint64_t i = 0; i < nfunctions; ++i)
            if (b_.U(off + i * 4, 4) >= image_size_)
                return "export " + Dec(i) + " points at RVA " + HexUpper(b_.U(off + i * 4, 4)) + ", outside the image (" +
                       HexUpper(image_size_) + " bytes)";
        uint64_t names_off = 0, ordinals_off = 0;
        if (!FileOffset(names, nnames * 4, &names_off)) return Outside("the export name table", names, nnames * 4);
        if (!FileOffset(ordinals, nnames * 2, &ordinals_off))
            return Outside("the export ordinal table", ordinals, nnames * 2);
        for (uint64_t i = 0; i < nnames; ++i) {
            const uint64_t rva = b_.U(names_off + i * 4, 4);
            if (!StringAt(rva)) return Outside("export name " + Dec(i), rva, 1);
            if (b_.U(ordinals_off + i * 2, 2) >= nfunctions)
                return "corrupt export directory: name " + Dec(i) + " has ordinal " +
                       Dec(b_.U(ordinals_off + i * 2, 2)) + " of " + Dec(nfunctions) + " functions";
        }
        if (links_ != nullptr) {
            std::vector<bool> named(static_cast<size_t>(nfunctions), false);
            for (uint64_t i = 0; i < nnames; ++i) {
                uint64_t name_off = 0;
                FileOffset(b_.U(names_off + i * 4, 4), 1, &name_off);  // checked above
                links_->exports.emplace_back(reinterpret_cast<const char*>(b_.data() + name_off));
                named[static_cast<size_t>(b_.U(ordinals_off + i * 2, 2))] = true;
            }
            for (uint64_t i = 0; i < nfunctions; ++i)
                if (!named[static_cast<size_t>(i)] && b_.U(off + i * 4, 4) != 0) ++links_->unnamed_exports;
        }
        return "";
    }

    std::string CheckImports() {
        const Dir& d = dirs_[kDirImport];
        if (d.size == 0) return "";
        uint64_t off = 0;
        for (uint64_t i = 0; i < 4096; ++i) {
            const uint64_t rva = d.rva + i * 20;
            if (!FileOffset(rva, 20, &off)) return Outside("import descriptor " + Dec(i), rva, 20);
            const uint64_t lookup = b_.U(off, 4), name = b_.U(off + 12, 4), thunks = b_.U(off + 16, 4);
            if (lookup == 0 && name == 0 && thunks == 0) return "";
            if (!StringAt(name)) return Outside("the name of imported library " + Dec(i), name, 1);
            if (links_ != nullptr) {
                uint64_t name_off = 0;
                FileOffset(name, 1, &name_off);
                links_->imports.emplace_back(reinterpret_cast<const char*>(b_.data() + name_off));
            }
            const uint64_t table = lookup != 0 ? lookup : thunks;
            for (uint64_t t = 0; t < 65536; ++t) {
                uint64_t entry_off = 0;
                if (!FileOffset(table + t * 4, 4, &entry_off))
                    return Outside("the import table of library " + Dec(i), table + t * 4, 4);
                const uint64_t entry = b_.U(entry_off, 4);
                if (entry == 0) break;
                if ((entry & 0x80000000u) == 0 && !StringAt(entry + 2))
                    return Outside("imported name " + Dec(t) + " of library " + Dec(i), entry, 3);
            }
            if (thunks == 0 || thunks >= image_size_)
                return "import descriptor " + Dec(i) + " has its address table at RVA " + HexUpper(thunks) +
                       ", outside the image";
        }
        return "corrupt import directory: no terminating descriptor";
    }

    std::string CheckRelocations() {
        const Dir& d = dirs_[kDirBaseRelocations];
        uint64_t at = 0;
        while (at + 8 <= d.size) {
            uint64_t off = 0;
            if (!FileOffset(d.rva + at, 8, &off)) return Outside("a base relocation block", d.rva + at, 8);
            const uint64_t page = b_.U(off, 4), block = b_.U(off + 4, 4);
            if (block < 8 || block > d.size - at)
                return "corrupt base relocations: a block of " + Dec(block) + " bytes at offset " + Dec(at);
            if (!FileOffset(d.rva + at, block, &off)) return Outside("a base relocation block", d.rva + at, block);
            for (uint64_t e = 8; e + 2 <= block; e += 2) {
                const uint64_t entry = b_.U(off + e, 2);
                if ((entry >> 12) == 0) continue;  // padding
                const uint64_t target = page + (entry & 0xFFF);
                if (target + 4 > image_size_)
                    return "a base relocation writes to RVA " + HexUpper(target) + ", outside the image (" +
                           HexUpper(image_size_) + " bytes)";
            }
            at += block;
        }
        return "";
    }

    std::string CheckTls() {
        const Dir& d = dirs_[kDirTls];
        if (d.size == 0) return "";
        uint64_t off = 0;
        if (!FileOffset(d.rva, 24, &off)) return Outside("the TLS directory", d.rva, 24);
        const uint64_t callbacks = b_.U(off + 12, 4);
        if (callbacks == 0) return "";
        for (uint64_t i = 0; i < 1024; ++i) {
            const uint64_t va = callbacks + i * 4;
            uint64_t entry_off = 0;
            if (va < image_base_ || !FileOffset(va - image_base_, 4, &entry_off))
                return "the TLS callback list (address " + HexUpper(va) + ") lies outside the file's sections";
            const uint64_t callback = b_.U(entry_off, 4);
            if (callback == 0) return "";
            if (callback < image_base_ || callback - image_base_ >= image_size_)
                return "TLS callback " + Dec(i) + " at address " + HexUpper(callback) + " lies outside the image";
        }
        return "corrupt TLS directory: no end to its callback list";
    }

    const Bytes& b_;
    // Filled by the export and import checks as they go, so it is complete only when Run returns
    // an empty string.
    ModuleFileLinks* links_;  // null: the check alone
    uint64_t image_base_ = 0, image_size_ = 0, headers_size_ = 0;
    std::vector<Section> sections_;
    // Indexed by DataDirectory. The certificate table is not entered, as its position is no RVA.
    Dir dirs_[kDataDirectories];
};

}  // namespace

// Phrased with its article, to end a sentence such as "this sem-host loads ...". A value outside
// the enumeration gives an empty string.
const char* FormatName(ModuleFormat format) {
    switch (format) {
        case ModuleFormat::Elf64X86_64: return "a 64-bit x86-64 ELF shared object";
        case ModuleFormat::Elf32I386: return "a 32-bit i386 ELF shared object";
        case ModuleFormat::Pe32I386: return "a PE32 i386 DLL";
    }
    return "";
}

namespace {

// The check, and with `links` the names it reads on the way.
ModuleFileCheck Check(const uint8_t* bytes, size_t size, ModuleFormat format, ModuleFileLinks* links) {
    ModuleFileCheck result;
    const Bytes b(bytes, size);
    // Has comes first so that a short or empty file is not read past its end. The literal is split
    // because the E would otherwise be taken as a further digit of the hex escape.
    const bool elf = b.Has(0, 4) && std::memcmp(bytes, "\x7F" "ELF", 4) == 0;
    const bool pe = b.Has(0, 2) && bytes[0] == 'M' && bytes[1] == 'Z';
    const std::string wanted = std::string("; this sem-host loads ") + FormatName(format);
    // Comes before the other messages, as an empty file has no first bytes to show.
    if (size == 0) {
        result.problem = "an empty file";
    } else if (format == ModuleFormat::Pe32I386) {
        // A file of the other format gets its own message, since a module built for another
        // platform is a likelier mistake than a file of neither kind. The full check runs once the
        // signature fits.
        if (elf) result.problem = "an ELF file, not a PE file" + wanted;
        else if (!pe) result.problem = "not a PE file (" + FirstBytes(b) + ")" + wanted;
        else result.problem = PeCheck(b, links).Run();
    } else {
        if (pe) result.problem = "a PE file (a Windows DLL), not an ELF file" + wanted;
        else if (!elf) result.problem = "not an ELF file (" + FirstBytes(b) + ")" + wanted;
        else result.problem = ElfCheck(b, format == ModuleFormat::Elf64X86_64, links).Run(format == ModuleFormat::Elf64X86_64 ? kEmX86_64 : kEm386);
    }
    // An empty problem text is the sole sign of success, so a check must not return an empty
    // string for something it refuses.
    result.ok = result.problem.empty();
    return result;
}

}  // namespace

// Passing null for the links skips the gathering of names, and with it the tests that belong to
// gathering, such as the end of each ELF export name.
ModuleFileCheck CheckModuleFile(const uint8_t* bytes, size_t size, ModuleFormat format) {
    return Check(bytes, size, format, nullptr);
}

ModuleFileLinks ReadModuleFileLinks(const uint8_t* bytes, size_t size, ModuleFormat format) {
    ModuleFileLinks links;
    links.check = Check(bytes, size, format, &links);
    // On a problem the lists may be partly filled; they are emptied and the count set to 0, so a
    // caller gets either the full set of names or none, with the reason in `check`.
    if (!links.check.ok) links = ModuleFileLinks{links.check, {}, {}, 0};
    return links;
}

}  // namespace standin
