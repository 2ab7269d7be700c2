// One module file in the host stand-in, driven in the order a host keeps:
// getModuleProperties with module index 0, makeModule for the DSP half, its
// pin descriptions, makeModule for the GUI half; then whatever a command
// does; last the close opcodes. A file that cannot be loaded, lacks an
// export, holds no module 0 or gives no half is a Failure with
// kExitNotModule that names the file.
#ifndef TOOLS_MODULE_SESSION_H
#define TOOLS_MODULE_SESSION_H

#include <functional>
#include <memory>
#include <string>

#include "host/host.h"
#include "tools/pin_table.h"

namespace semhost {

class ModuleSession {
public:
    // Loads the file. `on_log` sees every call from the first one on.
    ModuleSession(const std::string& path, std::function<void(const sehost::Call&)> on_log);
    ~ModuleSession();  // closes the halves still open, then unloads the file
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    // getModuleProperties(0) into a cleared descriptor, makeModule(MT_DSP), the
    // pin table (the DSP half's DH_GET_PIN_COUNT answer follows from it), then
    // makeModule(MT_GUI).
    void Create();

    const std::string& path() const { return path_; }
    sehost::Host& host() { return *host_; }
    const SEModuleDescriptor& descriptor() const { return descriptor_; }
    sehost::DspHalf& dsp() { return *dsp_; }
    sehost::GuiHalf& gui() { return *gui_; }
    const PinTable& pins() const { return pins_; }

    // GUIOP_CLOSE, then DSPOP_CLOSE, for the halves still open.
    void Close();

private:
    std::string path_;
    std::unique_ptr<sehost::ModuleLibrary> library_;
    std::unique_ptr<sehost::Host> host_;  // destroyed before the library is unloaded
    SEModuleDescriptor descriptor_{};
    sehost::DspHalf* dsp_ = nullptr;
    sehost::GuiHalf* gui_ = nullptr;
    PinTable pins_;
};

}  // namespace semhost

#endif  // TOOLS_MODULE_SESSION_H
