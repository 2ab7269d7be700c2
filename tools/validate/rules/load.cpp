// Group load: the file is a module library.
// Group load, the file itself: the DLLs a win32 module imports and the
// symbols a module exports, read from the file's bytes by the header check
// (host/module_file_check.h) without loading it, so that a file the loader
// refuses is still told what it lacks.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "tools/toolkit/failure.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

// The DLLs that every Windows system has (compared without case), and the
// API sets (api-ms-win-*, ext-ms-win-*) that the system resolves itself. A
// compiler's runtime (libstdc++-6.dll, libgcc_s_dw2-1.dll,
// libwinpthread-1.dll, a Visual C++ runtime) is not among them: a host's
// machine does not have it.
const char* const kSystemDlls[] = {
    "kernel32.dll", "user32.dll",   "gdi32.dll",    "advapi32.dll", "shell32.dll",  "ole32.dll",   "oleaut32.dll",
    "comctl32.dll", "comdlg32.dll", "msvcrt.dll",   "ucrtbase.dll", "ntdll.dll",    "ws2_32.dll",  "winmm.dll",
    "shlwapi.dll",  "version.dll",  "imm32.dll",    "uxtheme.dll",  "dwmapi.dll",   "bcrypt.dll",  "crypt32.dll",
    "msimg32.dll",  "gdiplus.dll",  "opengl32.dll", "dsound.dll",   "setupapi.dll", "rpcrt4.dll",  "secur32.dll",
    "psapi.dll",    "dbghelp.dll",  "winspool.drv", "d2d1.dll",     "dwrite.dll",   "d3d9.dll",    "d3d11.dll",
    "dxgi.dll",     "avrt.dll",     "ksuser.dll",   "mmdevapi.dll", "usp10.dll",    "wininet.dll", "iphlpapi.dll",
};
const char* const kSystemDllPrefixes[] = {"api-ms-win-", "ext-ms-win-"};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool SystemDll(const std::string& name) {
    const std::string lower = Lower(name);
    for (const char* dll : kSystemDlls)
        if (lower == dll) return true;
    for (const char* prefix : kSystemDllPrefixes)
        if (lower.rfind(prefix, 0) == 0) return true;
    return false;
}

// The names as the tool quotes what a file holds: 'a', 'b' and 'c'.
std::string Names(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + toolkit::QuotedCut(names[i]);
    return out;
}

void Imports(const Rule&, CheckContext& ctx, Outcome& out) {
    const std::vector<std::string>& imports = ctx.links.imports;
    if (standin::kThisLegFormat != standin::ModuleFormat::Pe32I386) {
        // An ELF file's libraries are the system's to find (libc, libstdc++ ...).
        out.Note(imports.empty() ? std::string("an ELF file that needs no library")
                                 : "an ELF file; it needs " + Names(imports));
        return;
    }
    std::vector<std::string> foreign;
    for (const std::string& dll : imports)
        if (!SystemDll(dll) && std::find(foreign.begin(), foreign.end(), dll) == foreign.end()) foreign.push_back(dll);
    if (!foreign.empty())
        out.Fail("imports " + Names(foreign) + (foreign.size() == 1 ? ", which is not a DLL" : ", which are not DLLs") +
                 " of the Windows system: a host's machine has no such file (link the runtime statically, as "
                 "se_add_module does)");
}

// The two entry points (standin::kEntryPoints), the module file's whole face to the host.
using standin::kEntryPoints;

void ExportList(const Rule&, CheckContext& ctx, Outcome& out) {
    std::vector<std::string> extra;
    for (const std::string& name : ctx.links.exports)
        if (std::find(std::begin(kEntryPoints), std::end(kEntryPoints), name) == std::end(kEntryPoints))
            extra.push_back(name);
    const uint64_t unnamed = ctx.links.unnamed_exports;
    if (extra.empty() && unnamed == 0) return;
    const size_t shown = std::min<size_t>(extra.size(), kFindingsShown);
    std::string what = Names(std::vector<std::string>(extra.begin(), extra.begin() + static_cast<long>(shown)));
    if (extra.size() > shown) what += " and " + std::to_string(extra.size() - shown) + " more";
    if (unnamed > 0) what += (what.empty() ? "" : ", and ") + std::to_string(unnamed) + " by ordinal alone";
    out.Fail("exports " + std::to_string(extra.size() + unnamed) + " more than getModuleProperties and makeModule: " +
             what + " (se_add_module's export list exports the two alone)");
}

}  // namespace

static std::vector<Rule> FileRules() {
    return {
        {"load.imports", Severity::Error,
         "A win32 module file imports only DLLs of the Windows system (KERNEL32.dll, msvcrt.dll, USER32.dll, ...), "
         "not a compiler's runtime such as libstdc++-6.dll, which a host's machine does not have; read from the "
         "file, so the DLLs are named also when the loader refuses it. (ELF files: their libraries are noted.)",
         {}, Imports, Setup::File},
        {"load.export-list", Severity::Warning,
         "The file exports getModuleProperties and makeModule and no other symbol: anything else it exports can "
         "take the place of the host's or another module's symbol of that name (on Linux a weak std::basic_string "
         "member does).",
         {}, ExportList, Setup::File},
    };
}

namespace {

void Exports(const Rule&, CheckContext& ctx, Outcome& out) {
    if (ctx.Load() == nullptr) out.Fail(ctx.load_error);
}

// What makes the library a module: module 0 and both of its halves.
void Module(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    SEModuleDescriptor d;
    std::memset(&d, 0, sizeof d);
    const int32_t answer = host->GetModuleProperties(0, &d);
    if (answer != 1) out.Fail(Fmt("getModuleProperties(0) answers %d: the library has no module 0", answer));
    if (host->MakeDsp() == nullptr) out.Fail("makeModule(0, MT_DSP) answers null");
    if (host->MakeGui() == nullptr) out.Fail("makeModule(0, MT_GUI) answers null");
}

}  // namespace

std::vector<Rule> LoadRules() {
    std::vector<Rule> rules = {
        {"load.exports", Severity::Error,
         "The file loads as a library and exports getModuleProperties and makeModule under their plain names.", {},
         Exports, Setup::Library},
        {"load.module", Severity::Error,
         "The library is a module: getModuleProperties(0) answers 1, and makeModule(0, MT_DSP) and makeModule(0, "
         "MT_GUI) answer a record.",
         {"load.exports"}, Module, Setup::Library},
    };
    for (const Rule& r : FileRules()) rules.push_back(r);
    return rules;
}

}  // namespace validator
