// sem-host: loads a module file into the host stand-in and shows what a host
// learns of it.
//
//   sem-host info FILE
//   sem-host run FILE [--set PIN=VALUE]...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNotModule = 3;

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: sem-host info FILE\n"
                 "       sem-host run FILE [--set PIN=VALUE]...\n");
}

const char* DirectionText(int32_t d) { return d == DR_OUT ? "out" : d == DR_IN ? "in" : "?"; }

const char* DataTypeText(int32_t t) {
    switch (t) {
        case DT_CHOICE: return "DT_CHOICE";
        case DT_FSAMPLE: return "DT_FSAMPLE";
        case DT_REAL: return "DT_REAL";
        default: return "other";
    }
}

void PrintInfo(sehost::Host& host) {
    SEModuleDescriptor d;
    std::memset(&d, 0, sizeof d);
    const int32_t found = host.GetModuleProperties(0, &d);
    std::printf("module 0: %s\n", found ? "present" : "absent");
    if (found) {
        std::printf("  identifier:        %s\n", d.identifier ? d.identifier : "(null)");
        std::printf("  display name:      %s\n", d.displayName ? d.displayName : "(null)");
        std::printf("  property bits:     0x%x\n", d.propertyBits);
        std::printf("  framework version: %d\n", d.frameworkVersion);
        std::printf("  about text:\n");
        const char* about = d.aboutText ? d.aboutText : "";
        std::string line;
        for (const char* p = about;; ++p) {
            if (*p == '\n' || *p == '\0') {
                std::printf("    | %s\n", line.c_str());
                line.clear();
                if (*p == '\0') break;
            } else {
                line += *p;
            }
        }
    }
    sehost::DspHalf* dsp = host.MakeDsp();
    sehost::GuiHalf* gui = host.MakeGui();
    if (dsp) {
        std::printf("DSP record:  magic 0x%08x, version %d\n", dsp->record()->magic, dsp->record()->version);
        std::printf("pins:\n");
        for (int32_t i = 0;; ++i) {
            SEPinProperties p;
            std::memset(&p, 0, sizeof p);
            if (!dsp->DescribePin(i, &p)) break;
            std::printf("  %d  %-12s %-3s %-10s flags 0x%x%s%s\n", i, p.name ? p.name : "(null)",
                        DirectionText(p.direction), DataTypeText(p.datatype), p.flags,
                        p.valueText ? "  list " : "", p.valueText ? p.valueText : "");
            if (i > 4096) break;
        }
    }
    if (gui) std::printf("GUI record:  magic 0x%08x, version %d\n", gui->record()->magic, gui->record()->version);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "info") != 0 && std::strcmp(argv[1], "run") != 0)) {
        Usage(stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    sehost::ModuleLibrary::Error error;
    std::string message;
    auto lib = sehost::ModuleLibrary::Load(argv[2], &error, &message);
    if (!lib) {
        std::fprintf(stderr, "sem-host: %s\n", message.c_str());
        return kExitNotModule;
    }
    sehost::Host host(lib->api());
    if (command == "info") {
        PrintInfo(host);
        return kExitOk;
    }

    sehost::GuiHalf* gui = host.MakeGui();
    if (gui == nullptr) {
        std::fprintf(stderr, "sem-host: %s gives no GUI half\n", argv[2]);
        return kExitNotModule;
    }
    gui->Start();
    std::vector<int32_t> changed;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--set") != 0 || i + 1 >= argc) {
            Usage(stderr);
            return kExitUsage;
        }
        const std::string assignment = argv[++i];
        const size_t eq = assignment.find('=');
        char* end = nullptr;
        const long index = eq == std::string::npos ? -1 : std::strtol(assignment.c_str(), &end, 10);
        if (eq == std::string::npos || end != assignment.c_str() + eq || index < 0 || index > 255) {
            std::fprintf(stderr, "sem-host: --set needs PIN=VALUE with a pin index, not '%s'\n", assignment.c_str());
            return kExitUsage;
        }
        const std::string value = assignment.substr(eq + 1);
        const float v = std::strtof(value.c_str(), &end);
        if (value.empty() || *end != '\0') {
            std::fprintf(stderr, "sem-host: '%s' is not a number\n", value.c_str());
            return kExitUsage;
        }
        if (index == 0) gui->SetInt(0, static_cast<int32_t>(v));
        else gui->SetFloat(static_cast<int32_t>(index), v);
        changed.push_back(static_cast<int32_t>(index));
    }
    for (int32_t i : changed) gui->PinChanged(i);
    std::printf("Distance %s\nAngle %s\n", sehost::FloatText(gui->GetFloat(3)).c_str(),
                sehost::FloatText(gui->GetFloat(4)).c_str());
    return kExitOk;
}
