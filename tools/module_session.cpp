/*
 * Takes one module file from load to unload. The constructor loads the library and puts a host on
 * its api; Create then reads the descriptor, makes and checks the DSP half, reads its pins, and
 * makes and checks the GUI half. Teardown goes one of two ways: Close followed by destruction of
 * the host and then the library, or Abandon, which parks both in globals so that no destructor
 * calls into a module that has failed.
 */
#include "tools/module_session.h"

#include <cstdio>
#include <cstring>

#include "tools/failure.h"
#include "tools/module_guard.h"
#include "tools/output.h"

namespace semhost {

// Hosts and files of abandoned sessions: reachable until the process ends,
// never destroyed (their destructors would call the module).
sehost::Host* g_abandoned_host = nullptr;
sehost::ModuleLibrary* g_abandoned_library = nullptr;

namespace {

std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

// The widest result, "0x" with 16 digits and the terminator, takes 19 of the 24 bytes.
std::string Address(const void* p) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

// Names the other half's magic too, so that a module answering the wrong record for the type asked
// is recognisable from the message.
std::string MagicText(uint32_t magic) {
    if (magic == SE_MODULE_MAGIC) return Hex32(magic) + " (the DSP record's magic)";
    if (magic == SE_GUI_MAGIC) return Hex32(magic) + " (the GUI record's magic)";
    return Hex32(magic);
}

}  // namespace

void ModuleSession::PrepareProcess(double timeout_seconds) {
    ClaimStdout();
    InstallModuleGuard(timeout_seconds);
}

ModuleSession::ModuleSession(const std::string& path, std::function<void(const sehost::Call&)> on_log)
    : path_(path) {
    sehost::ModuleLibrary::Error error = sehost::ModuleLibrary::Error::None;
    std::string message;
    {
        // The inner block ends the Loading scope before the host is made, so later calls are not
        // attributed to the load.
        GuardScope loading(GuardScope::Loading);
        library_ = sehost::ModuleLibrary::Load(path, &error, &message);
    }
    if (!library_) throw NotModule(message);
    host_.reset(new sehost::Host(library_->api()));
    host_->on_log = [log = std::move(on_log)](const sehost::Call& call) {
        // The guard's observer sees the call before the caller's log does; `on_log` may be empty.
        ObserveModuleCall(call);
        if (log) log(call);
    };
}

ModuleSession::~ModuleSession() {
    // An exception left module code: nothing of the module may run again.
    if (ModuleCallOpen()) Abandon();
    // After Abandon the host is gone and the library with it, so nothing is left to close or
    // unload.
    if (!host_) return;
    Close();
    // The host uses the library's api, so it has to be destroyed while the file is still loaded.
    host_.reset();
    GuardScope unloading(GuardScope::Unloading);
    library_.reset();
}

bool ModuleSession::ModuleAbandoned() { return g_abandoned_library != nullptr || g_abandoned_host != nullptr; }

// release() gives up ownership without running a destructor. It leaves host_ null, which is what
// makes Close and the rest of the destructor do nothing afterwards.
void ModuleSession::Abandon() {
    g_abandoned_host = host_.release();
    g_abandoned_library = library_.release();
    if (g_abandoned_library) g_abandoned_library->Abandon();
}

void ModuleSession::CheckDspRecord(const SEModuleRecord* record) {
    const std::string what = "the record that makeModule(0, MT_DSP) answered";
    std::string problem;
    // Null and small integers answered in place of a pointer are refused without being read: 0x1
    // gives "is at 0x1, which is not a valid address".
    if (reinterpret_cast<uintptr_t>(record) < 0x10000) {
        problem = "is at " + Address(record) + ", which is not a valid address";
    } else {
        GuardScope reading(GuardScope::Reading, what.c_str(), record);
        // The first mismatch is the one reported. The magic comes first because the other fields
        // mean something only in a record of the right kind.
        if (record->magic != SE_MODULE_MAGIC)
            problem = "has the magic " + MagicText(record->magic) + ", not " + Hex32(SE_MODULE_MAGIC);
        else if (record->version != 1)
            problem = "has the version " + std::to_string(record->version) + ", not 1";
        else if (record->dispatcher == nullptr)
            problem = "has a null dispatcher";
        else if (record->process == nullptr)
            problem = "has a null process entry";
        else if (record->event == nullptr)
            problem = "has a null event entry";
    }
    if (problem.empty()) return;
    // Abandoning before the throw keeps the unwinding session from closing a half through a record
    // that failed its checks.
    Abandon();
    throw NotModule(Quoted(path_) + " is not a module: " + what + " " + problem);
}

// Works as CheckDspRecord does, but this record has no process or event entry to test.
void ModuleSession::CheckGuiRecord(const SEGUIRecord* record) {
    const std::string what = "the record that makeModule(0, MT_GUI) answered";
    std::string problem;
    if (reinterpret_cast<uintptr_t>(record) < 0x10000) {
        problem = "is at " + Address(record) + ", which is not a valid address";
    } else {
        GuardScope reading(GuardScope::Reading, what.c_str(), record);
        if (record->magic != SE_GUI_MAGIC)
            problem = "has the magic " + MagicText(record->magic) + ", not " + Hex32(SE_GUI_MAGIC);
        else if (record->version != 1)
            problem = "has the version " + std::to_string(record->version) + ", not 1";
        else if (record->dispatcher == nullptr)
            problem = "has a null dispatcher";
    }
    if (problem.empty()) return;
    Abandon();
    throw NotModule(Quoted(path_) + " is not a module: " + what + " " + problem);
}

void ModuleSession::Create() {
    std::memset(&descriptor_, 0, sizeof descriptor_);
    if (host_->GetModuleProperties(0, &descriptor_) == 0)
        throw NotModule(Quoted(path_) + " is not a module: getModuleProperties answers 0 for module index 0");
    // Presence is kept apart from the text, so that a null pointer and an empty string stay
    // distinguishable in the output.
    texts_.has_identifier = descriptor_.identifier != nullptr;
    texts_.has_display_name = descriptor_.displayName != nullptr;
    texts_.has_about_text = descriptor_.aboutText != nullptr;
    if (texts_.has_identifier) texts_.identifier = ReadModuleText(descriptor_.identifier, "the descriptor's identifier");
    if (texts_.has_display_name)
        texts_.display_name = ReadModuleText(descriptor_.displayName, "the descriptor's display name");
    if (texts_.has_about_text) texts_.about_text = ReadModuleText(descriptor_.aboutText, "the descriptor's about text");

    dsp_ = host_->MakeDsp();
    if (dsp_ == nullptr)
        throw NotModule(Quoted(path_) + " is not a module: makeModule(0, MT_DSP) answers null");
    // Has to pass before the pin table is read, since that reading already works through the half.
    CheckDspRecord(dsp_->record());
    pins_ = ReadPinTable(*dsp_);
    dsp_->pin_count = DspPinCount(pins_);
    gui_ = host_->MakeGui();
    if (gui_ == nullptr)
        throw NotModule(Quoted(path_) + " is not a module: makeModule(0, MT_GUI) answers null");
    CheckGuiRecord(gui_->record());
    // A cell for every described pin.
    if (gui_->cells.size() < pins_.pins.size()) gui_->cells.resize(pins_.pins.size(), 0u);
}

// Can be called twice: the closed() tests skip a half that is already closed, so the destructor
// may repeat a command's own Close.
void ModuleSession::Close() {
    if (!host_) return;
    if (gui_ != nullptr && !gui_->closed()) gui_->Close();
    if (dsp_ != nullptr && !dsp_->closed()) dsp_->Close();
}

}  // namespace semhost
