// One module file in the host stand-in, driven in the order a host keeps:
// getModuleProperties with module index 0, makeModule for the DSP half, its
// pin descriptions, makeModule for the GUI half; then whatever a command
// does; last the close opcodes. A file that cannot be loaded, lacks an
// export, holds no module 0, gives no half or a record that fails its checks
// is a Failure with kExitNotModule that names the file and what is wrong.
//
// Every call goes through the module guard (tools/toolkit/module_guard.h), and
// every text the module points at is read through it.
#ifndef TOOLS_TOOLKIT_MODULE_SESSION_H
#define TOOLS_TOOLKIT_MODULE_SESSION_H

#include <functional>
#include <memory>
#include <string>

#include "host/host.h"
#include "tools/toolkit/pin_table.h"

namespace toolkit {

// The descriptor's texts, copied; `has_...` false for a null pointer.
struct DescriptorTexts {
    bool has_identifier = false, has_display_name = false, has_about_text = false;
    std::string identifier, display_name, about_text;
};

class ModuleSession {
public:
    // True once a session has abandoned its module: the process must then end
    // without running exit handlers (the module's static destructors among
    // them), with std::_Exit.
    static bool ModuleAbandoned();

    // For a command that runs module code, the program made ready: stdout
    // becomes the tool's own (ClaimStdout) and the guard is installed with
    // the time limit for one module call (0: none). Before the first session.
    static void PrepareProgram(double timeout_seconds);

    // Loads the file. `on_log` sees every call from the first one on.
    ModuleSession(const std::string& path, std::function<void(const standin::Call&)> on_log);
    ~ModuleSession();  // closes the halves still open, then unloads the file
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    // getModuleProperties(0) into a cleared descriptor, makeModule(MT_DSP) and
    // the checks of its record, the pin table (the DSP half's
    // DH_GET_PIN_COUNT answer follows from it), then makeModule(MT_GUI) and
    // the checks of its record.
    void Create();

    const std::string& path() const { return path_; }
    standin::Host& host() { return *host_; }
    const SEModuleDescriptor& descriptor() const { return descriptor_; }
    const DescriptorTexts& texts() const { return texts_; }
    standin::DspHalf& dsp() { return *dsp_; }
    standin::GuiHalf& gui() { return *gui_; }
    const PinTable& pins() const { return pins_; }

    // GUIOP_CLOSE, then DSPOP_CLOSE, for the halves still open.
    void Close();

private:
    // The module is in a state where nothing more of it may run: the halves
    // stay open and the file stays loaded until the process ends.
    void Abandon();
    // Abandons the module and throws a Failure with kExitNotModule:
    // "'FILE' is not a module: <what> <problem>".
    [[noreturn]] void Refuse(const std::string& what, const std::string& problem);

    std::string path_;
    std::unique_ptr<standin::ModuleLibrary> library_;
    std::unique_ptr<standin::Host> host_;  // destroyed before the library is unloaded
    SEModuleDescriptor descriptor_{};
    DescriptorTexts texts_;
    standin::DspHalf* dsp_ = nullptr;
    standin::GuiHalf* gui_ = nullptr;
    PinTable pins_;
};

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_MODULE_SESSION_H
