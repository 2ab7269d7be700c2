// Loading the module file and reading its pin table, once per process.
#include "tools/validate/check_context.h"

#include "support/probe/probe.h"
#include "tools/semtool/exit_watch.h"
#include "tools/semtool/pin_table.h"
#include "tools/validate/host_box.h"

namespace semtool::validate {

// The attempt is marked before loading, so a failure is not retried: later calls answer null and
// `load_error` keeps the first reason. The pointer handed out lives only as long as `library`.
const sehost::ModuleApi* CheckContext::Load() {
    if (!load_tried) {
        load_tried = true;
        sehost::ModuleLibrary::Error error;
        library = sehost::ModuleLibrary::Load(file, &error, &load_error);
        if (library) seprobe::Attach(reinterpret_cast<const void*>(library->api().makeModule));
        if (library) WatchModuleExits(library->native_handle());
    }
    return library ? &library->api() : nullptr;
}

// Load must have succeeded first, since api() dereferences `library`. A failed read is not
// repeated either; `pins` then stays empty and `pins_problem` tells why.
void CheckContext::ReadPins() {
    if (pins_read) return;
    pins_read = true;
    HostBox host(api());
    sehost::DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) {
        pins_problem = "makeModule(0, MT_DSP) answers null";
        return;
    }
    if (dsp->record()->dispatcher == nullptr) {
        // Closing a half needs its dispatcher, so the host is left undestroyed.
        host.abandoned = true;
        pins_problem = "the DSP record has no dispatcher";
        return;
    }
    // Through the dispatcher itself: the host's record is not lent here.
    const auto describe = [dsp](int32_t i, SEPinProperties* p) {
        return dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, p) != 0;
    };
    // `pins` keeps every description the walk reads, while `dsp_pins` counts just those whose
    // flags get a DSP pin.
    WalkDescriptions(kMaxDescriptions, describe, [this](int32_t, const SEPinProperties& p) {
        pins.push_back(p);
        if (SEGetsDspPin(p.flags)) ++dsp_pins;
    });
}

}  // namespace semtool::validate
