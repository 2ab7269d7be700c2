// Looks at a module file's bytes before the system loader sees them: the
// loader trusts the headers it follows (an ELF segment past the end of the
// file is a SIGBUS on first touch; a PE export directory outside the image
// can make the loader spin), so every header and table it follows must lie
// inside the file, and inside the image where the loader maps it.
//
// The check only reads `bytes`; it never allocates beyond its message and
// takes any input, so it is safe to fuzz.
#ifndef HOST_MODULE_FILE_CHECK_H
#define HOST_MODULE_FILE_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// The kinds of module file a leg loads.
enum class ModuleFormat {
    Elf64X86_64,  // native: ELF, 64-bit, x86-64, shared object
    Elf32I386,    // linux-i386: ELF, 32-bit, i386, shared object
    Pe32I386,     // win32: PE32, i386, DLL
};

// The kind this build loads.
#if defined(_WIN32)
inline constexpr ModuleFormat kThisLegFormat = ModuleFormat::Pe32I386;
#elif defined(__x86_64__)
inline constexpr ModuleFormat kThisLegFormat = ModuleFormat::Elf64X86_64;
#else
inline constexpr ModuleFormat kThisLegFormat = ModuleFormat::Elf32I386;
#endif

// What a format is called in messages: "a 64-bit x86-64 ELF shared object".
const char* FormatName(ModuleFormat format);

struct ModuleFileCheck {
    bool ok = false;
    // Empty when ok; otherwise one clause naming what is wrong and the values
    // found, e.g. "truncated: program headers end at byte 4672, the file has 4096".
    std::string problem;
};

ModuleFileCheck CheckModuleFile(const uint8_t* bytes, size_t size, ModuleFormat format = kThisLegFormat);

// The names a module file links by, read by the same check: the libraries it
// imports (a PE's import descriptors, an ELF's DT_NEEDED entries) and the
// symbols it exports (a PE's export name table, an ELF's defined global and
// weak dynamic symbols of default or protected visibility), in file order.
// Only when the check passes (`check.ok`); the lists are empty otherwise.
struct ModuleFileLinks {
    ModuleFileCheck check;
    std::vector<std::string> imports;
    std::vector<std::string> exports;
    uint64_t unnamed_exports = 0;  // a PE's functions exported by ordinal alone
};

ModuleFileLinks ReadModuleFileLinks(const uint8_t* bytes, size_t size, ModuleFormat format = kThisLegFormat);

}  // namespace standin

#endif  // HOST_MODULE_FILE_CHECK_H
