#include "tools/module_session.h"

#include <cstring>

#include "tools/failure.h"

namespace semhost {

ModuleSession::ModuleSession(const std::string& path, std::function<void(const sehost::Call&)> on_log)
    : path_(path) {
    sehost::ModuleLibrary::Error error = sehost::ModuleLibrary::Error::None;
    std::string message;
    library_ = sehost::ModuleLibrary::Load(path, &error, &message);
    if (!library_) throw NotModule(message);
    host_.reset(new sehost::Host(library_->api()));
    host_->on_log = std::move(on_log);
}

ModuleSession::~ModuleSession() { Close(); }

void ModuleSession::Create() {
    std::memset(&descriptor_, 0, sizeof descriptor_);
    if (host_->GetModuleProperties(0, &descriptor_) == 0)
        throw NotModule(Quoted(path_) + " is not a module: getModuleProperties answers 0 for module index 0");
    dsp_ = host_->MakeDsp();
    if (dsp_ == nullptr)
        throw NotModule(Quoted(path_) + " is not a module: makeModule(0, MT_DSP) answers null");
    pins_ = ReadPinTable(*dsp_);
    dsp_->pin_count = DspPinCount(pins_);
    gui_ = host_->MakeGui();
    if (gui_ == nullptr)
        throw NotModule(Quoted(path_) + " is not a module: makeModule(0, MT_GUI) answers null");
}

void ModuleSession::Close() {
    if (!host_) return;
    if (gui_ != nullptr && !gui_->closed()) gui_->Close();
    if (dsp_ != nullptr && !dsp_->closed()) dsp_->Close();
}

}  // namespace semhost
