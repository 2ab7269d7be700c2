// A crash's module frames on Linux (crash_frames.h): the module's place
// from the loader's link map, the walk with libgcc's unwinder from the
// signal handler (it steps through the kernel's signal frame and reads each
// object's .eh_frame, the module's too), and the names from libdw.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "tools/toolkit/crash_frames.h"
#include "tools/toolkit/crash_frames_internal.h"

namespace toolkit {

namespace {

// The noted module: the loader's base and the extent of its loaded segments.
struct ModulePlace {
    uintptr_t base = 0, low = 0, high = 0;
    char path[4096] = {};
};
ModulePlace g_module;

struct Extent {
    uintptr_t base, low, high;
    bool found;
};

int FindExtent(struct dl_phdr_info* info, size_t, void* data) {
    Extent* e = static_cast<Extent*>(data);
    if (info->dlpi_addr != e->base) return 0;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + p.p_vaddr;
        if (start < low) low = start;
        if (start + p.p_memsz > high) high = start + p.p_memsz;
    }
    if (high == 0) return 0;
    e->low = low;
    e->high = high;
    e->found = true;
    return 1;
}

bool InModule(uintptr_t pc) { return pc >= g_module.low && pc < g_module.high; }

uintptr_t FaultingPc(const void* context) {
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#else
    (void)uc;
    return 0;
#endif
}

// A walk that faults (a stack the module broke) ends in a handler that
// captures nothing.
volatile sig_atomic_t g_walking = 0;

std::string Demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && d ? std::string(d.get()) : std::string(name);
}

// The function symbol nearest to `at`, before or after it, for a file
// whose symbols do not hold it (a stripped file keeps only its exports).
const char* NearestFunction(Dwfl_Module* module, GElf_Addr at, GElf_Addr* symbol_at) {
    const char* nearest = nullptr;
    GElf_Addr best = 0;
    const int count = dwfl_module_getsymtab(module);
    for (int i = 1; i < count; ++i) {
        GElf_Sym sym;
        GElf_Addr address = 0;
        const char* name = dwfl_module_getsym_info(module, i, &sym, &address, nullptr, nullptr, nullptr);
        if (name == nullptr || name[0] == '\0' || GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF)
            continue;
        const GElf_Addr distance = address > at ? address - at : at - address;
        if (nearest != nullptr && distance >= best) continue;
        nearest = name;
        best = distance;
        *symbol_at = address;
    }
    return nearest;
}

}  // namespace

void NoteCrashModule(void* native_handle) {
    struct link_map* map = nullptr;
    if (native_handle == nullptr || dlinfo(native_handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
    Extent e{static_cast<uintptr_t>(map->l_addr), 0, 0, false};
    dl_iterate_phdr(&FindExtent, &e);
    if (!e.found) return;
    ModulePlace place;
    place.base = e.base;
    place.low = e.low;
    place.high = e.high;
    std::strncpy(place.path, map->l_name != nullptr ? map->l_name : "", sizeof place.path - 1);
    g_module = place;
}

void ForgetCrashModule() { g_module = ModulePlace(); }

const char* CrashModulePath() { return g_module.path; }

// The unwinder finds every loaded object's tables itself (dl_iterate_phdr).
void RegisterModuleUnwindTables() {}
void DeregisterModuleUnwindTables() {}

void CaptureCrashFrames(const void* context, CrashFrames* frames) {
    *frames = CrashFrames();
    if (g_module.high == 0 || context == nullptr || g_walking) return;
    g_walking = 1;
    const uintptr_t fault = FaultingPc(context);
    UnwoundStack walk{};
    // The walk begins in the handler; the faulting instruction is the frame
    // after the signal frame. A walk that does not reach it keeps that one.
    size_t first = UnwindStack(fault, &walk);
    if (first == walk.count) {
        walk.pcs[0] = fault;
        walk.count = 1;
        first = 0;
    }
    size_t i = first;
    if (!InModule(walk.pcs[i])) {
        frames->starts_outside = true;
        while (i < walk.count && !InModule(walk.pcs[i])) ++i;
    }
    for (; i < walk.count && InModule(walk.pcs[i]) && frames->count < kCrashFrameLimit; ++i)
        frames->offsets[frames->count++] = walk.pcs[i] - g_module.base;
    if (frames->count == 0) frames->starts_outside = false;
    g_walking = 0;
}

std::string ModuleFramesText(const std::string& path, const CrashFrames& frames) {
    if (frames.count == 0) return "";
    static char* debuginfo_path = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_build_id_find_elf, dwfl_standard_find_debuginfo,
                                             dwfl_offline_section_address, &debuginfo_path};
    std::unique_ptr<Dwfl, void (*)(Dwfl*)> dwfl(dwfl_begin(&callbacks), dwfl_end);
    Dwfl_Module* module = nullptr;
    if (dwfl) {
        dwfl_report_begin(dwfl.get());
        module = dwfl_report_elf(dwfl.get(), "module", path.c_str(), -1, 0, false);
        dwfl_report_end(dwfl.get(), nullptr, nullptr);
    }
    std::string text;
    for (size_t i = 0; i < frames.count; ++i) {
        TextLine line;
        WriteFrameSeparator(line, frames, i);
        NamedFrame frame;
        frame.offset = frames.offsets[i];
        std::string symbol;
        const GElf_Addr at = AddressToName(frames, i);
        if (module != nullptr) {
            GElf_Off offset = 0;
            GElf_Sym sym;
            GElf_Addr symbol_at = 0;
            if (const char* name = dwfl_module_addrinfo(module, at, &offset, &sym, nullptr, nullptr, nullptr)) {
                symbol = Demangled(name);
                symbol_at = at - offset;
            } else if (const char* nearest = NearestFunction(module, at, &symbol_at)) {
                symbol = Demangled(nearest);
            }
            if (!symbol.empty()) NameFrame(&frame, symbol.c_str(), symbol_at);
            if (Dwfl_Line* source = dwfl_module_getsrc(module, at)) {
                int number = 0;
                frame.source = dwfl_lineinfo(source, nullptr, &number, nullptr, nullptr, nullptr);
                frame.line = number;
            }
        }
        WriteFrame(line, path.c_str(), frame);
        text.append(line.data(), line.size());
    }
    return text;
}

}  // namespace toolkit
