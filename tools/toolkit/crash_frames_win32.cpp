// A crash's module frames on Windows (crash_frames.h): the module's place
// from its handle and headers; the faulting instruction from the
// exception's context, and its callers from the module's own DWARF unwind
// tables (its .eh_frame, which the module's static runtime registers with
// itself only: the tool registers it with its own unwinder as the module is
// noted), walked from a function the faulting thread resumes in
// (module_guard_win32.cpp). Where that cannot be (a stack overflow, a
// fault outside the module, a module without the tables, validate's
// child), its callers are found by scanning the stack for return addresses
// into the module (a module is built without frame pointers). The names
// come from the export table, of the loaded module in the filter and of the
// file on safe ground: a module file is stripped, its exports are all the
// names it carries.
#include <windows.h>

#include <cstring>

#include "support/text/utf16.h"
#include "tools/toolkit/crash_frames.h"
#include "tools/toolkit/crash_frames_internal.h"
#include "tools/toolkit/whole_file.h"

namespace toolkit {

namespace {

struct ModulePlace {
    uintptr_t base = 0, size = 0;
    char path[4096] = {};
};
ModulePlace g_module;
// The program's own image: a return address into it is where the stack
// leaves the module (the tool's call into it), and the scan ends there.
uintptr_t g_program_base = 0, g_program_size = 0;

// The stack words scanned above the faulting frame's stack pointer.
constexpr size_t kScanWords = 16 * 1024;

bool InModule(uintptr_t address) { return address >= g_module.base && address < g_module.base + g_module.size; }

// The bytes before `ret` are a call instruction of the module's: E8 rel32,
// FF /2 with a register, a register and a displacement, or an absolute or
// ModRM+SIB address.
bool AfterCall(uintptr_t ret, uintptr_t base, uintptr_t size) {
    if (ret < base + 7 || ret >= base + size) return false;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(ret);
    if (b[-5] == 0xE8) return true;
    auto call_modrm = [](uint8_t modrm) { return ((modrm >> 3) & 7) == 2; };
    if (b[-2] == 0xFF && call_modrm(b[-1]) && (b[-1] >> 6) == 3) return true;              // call reg
    if (b[-2] == 0xFF && call_modrm(b[-1]) && (b[-1] >> 6) == 0 && (b[-1] & 7) != 4 && (b[-1] & 7) != 5) return true;
    if (b[-3] == 0xFF && call_modrm(b[-2]) && (b[-2] >> 6) == 1) return true;              // call [reg+d8]
    if (b[-6] == 0xFF && call_modrm(b[-5]) && ((b[-5] >> 6) == 2 || (b[-5] & 0xC7) == 5)) return true;  // [reg+d32], [abs]
    if (b[-4] == 0xFF && call_modrm(b[-3]) && (b[-3] >> 6) == 1 && (b[-3] & 7) == 4) return true;  // [sib+d8]
    return false;
}

// The nearest export to `rva` in a PE image whose bytes `at` gives (an
// RVA and a length: the bytes, or null when they lie outside), and whether
// `rva` lies before it.
template <typename At>
bool NearestExport(At at, uint64_t rva, const char** name, uint64_t* distance, bool* before) {
    const auto* dos = static_cast<const IMAGE_DOS_HEADER*>(at(0, sizeof(IMAGE_DOS_HEADER)));
    if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = static_cast<const IMAGE_NT_HEADERS32*>(at(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS32)));
    if (nt == nullptr || nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.NumberOfRvaAndSizes == 0) return false;
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* exports = static_cast<const IMAGE_EXPORT_DIRECTORY*>(at(dir.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY)));
    if (dir.Size == 0 || exports == nullptr) return false;
    const auto* functions = static_cast<const uint32_t*>(at(exports->AddressOfFunctions, exports->NumberOfFunctions * 4));
    const auto* names = static_cast<const uint32_t*>(at(exports->AddressOfNames, exports->NumberOfNames * 4));
    const auto* ordinals = static_cast<const uint16_t*>(at(exports->AddressOfNameOrdinals, exports->NumberOfNames * 2));
    if (functions == nullptr || names == nullptr || ordinals == nullptr) return false;
    bool found = false;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (ordinals[i] >= exports->NumberOfFunctions) continue;
        const uint32_t f = functions[ordinals[i]];
        const uint64_t d = f > rva ? f - rva : rva - f;
        if (found && (d > *distance || (d == *distance && f > rva))) continue;
        const char* text = static_cast<const char*>(at(names[i], 1));
        if (text == nullptr) continue;
        *name = text;
        *distance = d;
        *before = f > rva;
        found = true;
    }
    return found;
}

// The loaded module: an RVA is an offset from its base.
struct LoadedAt {
    const void* operator()(uint64_t rva, uint64_t length) const {
        return rva + length <= g_module.size ? reinterpret_cast<const void*>(g_module.base + rva) : nullptr;
    }
};

// The file's bytes: an RVA lies in a section (or in the headers).
struct FileAt {
    const std::string* bytes;
    const void* operator()(uint64_t rva, uint64_t length) const {
        const std::string& b = *bytes;
        auto raw = [&](uint64_t offset, uint64_t n) -> const void* {
            return offset + n <= b.size() ? b.data() + offset : nullptr;
        };
        const auto* dos = static_cast<const IMAGE_DOS_HEADER*>(raw(0, sizeof(IMAGE_DOS_HEADER)));
        if (dos == nullptr) return nullptr;
        const auto* nt = static_cast<const IMAGE_NT_HEADERS32*>(raw(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS32)));
        if (nt == nullptr) return nullptr;
        const uint64_t sections_at =
            dos->e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader;
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const auto* s = static_cast<const IMAGE_SECTION_HEADER*>(
                raw(sections_at + i * sizeof(IMAGE_SECTION_HEADER), sizeof(IMAGE_SECTION_HEADER)));
            if (s == nullptr) return nullptr;
            if (rva >= s->VirtualAddress && rva + length <= s->VirtualAddress + s->SizeOfRawData)
                return raw(s->PointerToRawData + (rva - s->VirtualAddress), length);
        }
        return rva + length <= nt->OptionalHeader.SizeOfHeaders ? raw(rva, length) : nullptr;
    }
};

template <typename At>
void WriteNamed(TextLine& line, const char* file, const CrashFrames& frames, At at) {
    for (size_t i = 0; i < frames.count; ++i) {
        WriteFrameSeparator(line, frames, i);
        NamedFrame frame;
        frame.offset = frames.offsets[i];
        const uint64_t looked_up = AddressToName(frames, i);
        const char* symbol = nullptr;
        uint64_t distance = 0;
        bool before = false;
        if (NearestExport(at, looked_up, &symbol, &distance, &before))
            NameFrame(&frame, symbol, before ? looked_up + distance : looked_up - distance);
        WriteFrame(line, file, frame);
    }
}

// The module's unwind tables (its .eh_frame section, whose name an image
// cuts to eight letters) registered with the tool's own unwinder, which
// otherwise knows only the tool's: libgcc's object for them.
extern "C" void __register_frame_info(const void* begin, void* object);
extern "C" void* __deregister_frame_info(const void* begin);
alignas(16) char g_unwind_object[64];  // libgcc's struct object (six words on i686)
const void* g_eh_frame = nullptr;

const void* EhFrameOf(uintptr_t base) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const auto* section = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<uintptr_t>(&nt->OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
        if (std::memcmp(section->Name, ".eh_fram", 8) == 0 && section->Misc.VirtualSize >= 4)
            return reinterpret_cast<const void*>(base + section->VirtualAddress);
    return nullptr;
}

uintptr_t ImageSize(uintptr_t base) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

}  // namespace

void NoteCrashModule(void* native_handle) {
    if (native_handle == nullptr) return;
    g_program_base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    g_program_size = g_program_base != 0 ? ImageSize(g_program_base) : 0;
    ModulePlace place;
    place.base = reinterpret_cast<uintptr_t>(native_handle);
    place.size = ImageSize(place.base);
    wchar_t wide[4096];
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(native_handle), wide, 4096);
    std::string path, why;
    if (n > 0 && n < 4096 && setext::WideToUtf8(std::wstring(wide, n), &path, &why))
        std::strncpy(place.path, path.c_str(), sizeof place.path - 1);
    g_module = place;
}

void ForgetCrashModule() { g_module = ModulePlace(); }

void RegisterModuleUnwindTables() {
    if (g_eh_frame != nullptr || g_module.size == 0) return;
    g_eh_frame = EhFrameOf(g_module.base);
    if (g_eh_frame != nullptr) __register_frame_info(g_eh_frame, g_unwind_object);
}

void DeregisterModuleUnwindTables() {
    if (g_eh_frame != nullptr) __deregister_frame_info(g_eh_frame);
    g_eh_frame = nullptr;
}

bool CanUnwindFrom(uintptr_t pc) { return g_eh_frame != nullptr && InModule(pc); }

void UnwindCrashFrames(uintptr_t fault, CrashFrames* frames) {
    UnwoundStack walk{};
    size_t i = UnwindStack(fault, &walk);
    if (i == walk.count) return;  // the walk did not reach the faulting frame: the scan's frames stay
    CrashFrames unwound;
    for (; i < walk.count && InModule(walk.pcs[i]) && unwound.count < kCrashFrameLimit; ++i)
        unwound.offsets[unwound.count++] = walk.pcs[i] - g_module.base;
    *frames = unwound;
}

const char* CrashModulePath() { return g_module.path; }

void CaptureCrashFrames(const void* context, CrashFrames* frames) {
    *frames = CrashFrames();
    if (g_module.size == 0 || context == nullptr) return;
    const CONTEXT* c = static_cast<const CONTEXT*>(context);
#if defined(_M_IX86) || defined(__i386__)
    const uintptr_t pc = c->Eip, sp = c->Esp;
#else
    const uintptr_t pc = c->Rip, sp = c->Rsp;
#endif
    if (InModule(pc)) frames->offsets[frames->count++] = pc - g_module.base;
    else frames->starts_outside = true;
    // The words of the stack above, up to the end of the committed region
    // it lies in (the stack's top).
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(sp), &region, sizeof region) == 0) return;
    const uintptr_t top = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    const uintptr_t* word = reinterpret_cast<const uintptr_t*>(sp & ~(sizeof(uintptr_t) - 1));
    for (size_t i = 0; i < kScanWords && frames->count < kCrashFrameLimit; ++i, ++word) {
        if (reinterpret_cast<uintptr_t>(word + 1) > top) break;
        if (AfterCall(*word, g_program_base, g_program_size)) break;
        if (AfterCall(*word, g_module.base, g_module.size)) frames->offsets[frames->count++] = *word - g_module.base;
    }
    if (frames->count == 0) frames->starts_outside = false;
}

void WriteLoadedModuleFrames(TextLine& line, const CrashFrames& frames) {
    WriteNamed(line, g_module.path, frames, LoadedAt{});
}

std::string ModuleFramesText(const std::string& path, const CrashFrames& frames) {
    std::string bytes;
    try {
        bytes = ReadWholeFile(path);
    } catch (...) {
        bytes.clear();
    }
    TextLine line;
    WriteNamed(line, path.c_str(), frames, FileAt{&bytes});
    return std::string(line.data(), line.size());
}

}  // namespace toolkit
