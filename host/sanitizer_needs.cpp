// Signs in an ELF file that it was built with a sanitizer.
#include "host/sanitizer_needs.h"

#include <cstring>

namespace standin {

namespace {

// The runtimes' library names and the prefixes of their functions.
const char* const kRuntimes[] = {"libasan", "libubsan", "libtsan", "liblsan", "libhwasan", "libclang_rt."};
// Compared as prefixes, so one entry covers a whole family of functions: "__asan_" matches
// __asan_init and __asan_report_load4 alike.
const char* const kPrefixes[] = {"__asan_", "__ubsan_", "__tsan_", "__lsan_", "__hwasan_", "__msan_"};

constexpr uint32_t kShtDynsym = 11;
constexpr uint32_t kShtDynamic = 6;
constexpr int64_t kDtNeeded = 1;

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Builds the value byte by byte, so p needs no alignment and the host's own byte order plays no
// part. n may be at most 8, and the caller must already know that the bytes lie inside the file.
uint64_t Read(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);  // little-endian
    return v;
}

// The field layouts of the two ELF classes.
struct Layout {
    size_t shoff, shentsize, shnum;                     // in the ELF header
    size_t sh_type, sh_offset, sh_size, sh_link, sh_entsize, word;  // in a section header; word: address size
    size_t sym_name, sym_shndx;                         // in a symbol
    size_t dyn_size;                                    // one dynamic entry
};
// The last header field plus its width gives the smallest usable section header: 36 + 4 = 40 bytes
// here, 56 + 8 = 64 in the 64-bit layout.
constexpr Layout kElf32{0x20, 0x2E, 0x30, 4, 16, 20, 24, 36, 4, 0, 14, 8};
constexpr Layout kElf64{0x28, 0x3A, 0x3C, 4, 24, 32, 40, 56, 8, 0, 6, 16};

struct Section {
    uint32_t type = 0;
    uint64_t offset = 0, size = 0, entsize = 0;
    uint32_t link = 0;
};

// A view over the caller's bytes that copies and frees nothing; the bytes and the layout must
// outlive it. Sections must succeed before At is used.
class Elf {
public:
    Elf(const uint8_t* b, size_t n, const Layout& l) : b_(b), n_(n), l_(l) {}
    bool Sections() {
        const uint64_t off = Read(b_ + l_.shoff, l_.word);
        const uint64_t entsize = Read(b_ + l_.shentsize, 2);
        const uint64_t count = Read(b_ + l_.shnum, 2);
        // Both factors were read from 16-bit fields, so entsize * count cannot overflow 64 bits.
        // The lower bound on entsize keeps every field that At reads within its own entry.
        if (off == 0 || count == 0 || entsize < l_.sh_entsize + l_.word || !Inside(off, entsize * count)) return false;
        off_ = off;
        entsize_ = entsize;
        count_ = count;
        return true;
    }
    uint64_t count() const { return count_; }
    // Requires i < count(). The offset and size come back as the file states them, so the caller
    // passes them to Inside before following them.
    Section At(uint64_t i) const {
        const uint8_t* h = b_ + off_ + i * entsize_;
        Section s;
        s.type = static_cast<uint32_t>(Read(h + l_.sh_type, 4));
        s.offset = Read(h + l_.sh_offset, l_.word);
        s.size = Read(h + l_.sh_size, l_.word);
        s.link = static_cast<uint32_t>(Read(h + l_.sh_link, 4));
        s.entsize = Read(h + l_.sh_entsize, l_.word);
        return s;
    }
    // Subtracts instead of adding off + size, which could wrap around. With 100 bytes, offset 90
    // and size 10 pass, while size 11 fails.
    bool Inside(uint64_t off, uint64_t size) const { return off <= n_ && size <= n_ - off; }
    // The NUL-terminated name at `at` of string table `strtab`, or null.
    const char* Name(const Section& strtab, uint64_t at) const {
        if (at >= strtab.size || !Inside(strtab.offset, strtab.size)) return nullptr;
        const char* p = reinterpret_cast<const char*>(b_ + strtab.offset + at);
        return std::memchr(p, '\0', static_cast<size_t>(strtab.size - at)) != nullptr ? p : nullptr;
    }
    const uint8_t* bytes() const { return b_; }
    const Layout& layout() const { return l_; }

private:
    const uint8_t* b_;
    size_t n_;
    const Layout& l_;
    uint64_t off_ = 0, entsize_ = 0, count_ = 0;
};

// The sections of `type` (the dynamic section's needed libraries first, then
// the dynamic symbols).
std::string Scan(const Elf& elf, uint32_t type) {
    const Layout& l = elf.layout();
    for (uint64_t i = 0; i < elf.count(); ++i) {
        const Section s = elf.At(i);
        // The link indexes the string table's section, so it must be in range for At. A zero
        // entsize would keep the loop below from ever advancing.
        if (s.type != type || s.link >= elf.count() || s.entsize == 0 || !elf.Inside(s.offset, s.size)) continue;
        const Section strings = elf.At(s.link);
        // A partial entry at the end is ignored: size 50 with entsize 16 visits 0, 16 and 32, then
        // stops because 48 + 16 exceeds 50.
        for (uint64_t at = 0; at + s.entsize <= s.size; at += s.entsize) {
            const uint8_t* e = elf.bytes() + s.offset + at;
            if (s.type == kShtDynamic) {
                // The entry size holds for the whole section, so a short one ends this section and
                // the outer loop goes on to the next.
                if (s.entsize < l.dyn_size) break;
                const int64_t tag = static_cast<int64_t>(Read(e, l.word));
                if (tag != kDtNeeded) continue;
                // The word after the tag is an offset into the linked string table, not an
                // address.
                const char* name = elf.Name(strings, Read(e + l.word, l.word));
                if (name == nullptr) continue;
                for (const char* runtime : kRuntimes)
                    if (StartsWith(name, runtime)) return std::string("it needs ") + name;
            } else {
                if (s.entsize < l.sym_shndx + 2) break;
                if (Read(e + l.sym_shndx, 2) != 0) continue;  // defined here: SHN_UNDEF is 0
                const char* name = elf.Name(strings, Read(e + l.sym_name, 4));
                if (name == nullptr) continue;
                for (const char* prefix : kPrefixes)
                    if (StartsWith(name, prefix)) return std::string("it leaves ") + name + " undefined";
            }
        }
    }
    return "";
}

}  // namespace

std::string SanitizerNeeds(const uint8_t* bytes, size_t size) {
    // The size test comes first because the fixed header offsets read here and in Sections all lie
    // below 0x40.
    if (size < 0x40 || std::memcmp(bytes, "\x7f" "ELF", 4) != 0 || bytes[5] != 1) return "";  // little-endian ELF
    const Layout& layout = bytes[4] == 2 ? kElf64 : kElf32;
    Elf elf(bytes, size, layout);
    if (!elf.Sections()) return "";
    const std::string needed = Scan(elf, kShtDynamic);
    // The symbols are scanned only when no needed library matched, so a named runtime takes
    // precedence over an undefined function.
    return needed.empty() ? Scan(elf, kShtDynsym) : needed;
}

bool ProgramIsSanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

}  // namespace standin
