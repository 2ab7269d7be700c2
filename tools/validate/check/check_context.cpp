// Loading the module file and reading its pin table, once per process.
#include "tools/validate/check/check_context.h"

#include <utility>

#include "support/probe/probe.h"
#include "tools/toolkit/crash_frames.h"
#include "tools/toolkit/exit_watch.h"
#include "tools/toolkit/handler_watch.h"
#include "tools/toolkit/module_loads.h"
#include "tools/toolkit/pin_table.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/thread_count.h"

namespace validator {

const standin::ModuleApi* CheckContext::Load() {
    if (!load_tried) {
        load_tried = true;
        standin::ModuleLibrary::Error error;
        threads_before_load = CountThreads();
        state_before_load = ReadProcessState();
        library = standin::ModuleLibrary::Load(file, &error, &load_error);
        if (library) seprobe::Attach(reinterpret_cast<const void*>(library->api().makeModule));
        if (library) toolkit::WatchModuleExits(library->native_handle());
        if (library) toolkit::NoteCrashModule(library->native_handle());
        // Its calls told from the tool's (toolkit::FromModuleCode), for the
        // sandbox's watch over the programs it starts and the files it opens.
        if (library) toolkit::NoteModuleCode(library->native_handle());
        if (library) toolkit::ModuleLoaded(library->native_handle());
    }
    return library ? &library->api() : nullptr;
}

void CheckContext::ReadPins() {
    if (pins_read) return;
    pins_read = true;
    HostBox host(api());
    standin::DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) {
        pins_problem = "makeModule(0, MT_DSP) answers null";
        return;
    }
    if (dsp->record()->dispatcher == nullptr) {
        host.abandoned = true;
        pins_problem = "the DSP record has no dispatcher";
        return;
    }
    // Through the dispatcher itself: the host's record is not lent here.
    PinWalk walk = Walk([dsp](int32_t i, SEPinProperties* p) { return dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, p) != 0; });
    pins = std::move(walk.pins);
    pin_texts = std::move(walk.texts);
    for (const SEPinProperties& p : pins)
        if (SEGetsDspPin(p.flags)) ++dsp_pins;
}

PinWalk CheckContext::Walk(const DescribeFn& describe) {
    PinWalk walk;
    toolkit::WalkDescriptions(kMaxDescriptions, describe, [&walk](int32_t, const SEPinProperties& p) {
        // The half is open now; its texts may be gone once it closes.
        walk.texts.push_back(PinTexts{ReadUntrustedText(p.name), ReadUntrustedText(p.valueText)});
        SEPinProperties fields = p;
        fields.name = nullptr;
        fields.valueText = nullptr;
        walk.pins.push_back(fields);
    });
    if (!walked) {
        walked = true;
        first_walk = walk;
    }
    return walk;
}

void CheckContext::ReadLinks() {
    if (links_read) return;
    links_read = true;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!standin::ReadModuleFileBytes(file, &bytes, &why)) {
        links_problem = "the file cannot be read: " + why;
        return;
    }
    links = standin::ReadModuleFileLinks(bytes.data(), bytes.size());
    if (!links.check.ok) links_problem = "not a module file: " + links.check.problem;
}

}  // namespace validator
