#include "tools/semtool/module_session.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "tools/semtool/failure.h"
#include "tools/semtool/module_guard.h"
#include "tools/semtool/output.h"

namespace semtool {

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

std::string Address(const void* p) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

std::string MagicText(uint32_t magic) {
    if (magic == SE_MODULE_MAGIC) return Hex32(magic) + " (the DSP record's magic)";
    if (magic == SE_GUI_MAGIC) return Hex32(magic) + " (the GUI record's magic)";
    return Hex32(magic);
}

// What is wrong with the record that makeModule answered, or "": the magic of
// the half asked for, version 1, non-null entries. `what` names the record.
template <class Record>
std::string RecordProblem(const Record* record, const std::string& what, uint32_t magic) {
    if (reinterpret_cast<uintptr_t>(record) < 0x10000) return "is at " + Address(record) + ", which is not a valid address";
    GuardScope reading(GuardScope::Reading, what.c_str(), record);
    if (record->magic != magic) return "has the magic " + MagicText(record->magic) + ", not " + Hex32(magic);
    if (record->version != 1) return "has the version " + std::to_string(record->version) + ", not 1";
    if (record->dispatcher == nullptr) return "has a null dispatcher";
    if constexpr (std::is_same_v<Record, SEModuleRecord>) {
        if (record->process == nullptr) return "has a null process entry";
        if (record->event == nullptr) return "has a null event entry";
    }
    return "";
}

const char kDspRecord[] = "the record that makeModule(0, MT_DSP) answered";
const char kGuiRecord[] = "the record that makeModule(0, MT_GUI) answered";

}  // namespace

// Both steps come before any load, because loading a library can already run its static
// initialisers, which may print or crash.
void ModuleSession::PrepareProcess(double timeout_seconds) {
    ClaimStdout();
    InstallModuleGuard(timeout_seconds);
}

ModuleSession::ModuleSession(const std::string& path, std::function<void(const sehost::Call&)> on_log)
    : path_(path) {
    sehost::ModuleLibrary::Error error = sehost::ModuleLibrary::Error::None;
    std::string message;
    {
        GuardScope loading(GuardScope::Loading);
        library_ = sehost::ModuleLibrary::Load(path, &error, &message);
    }
    if (!library_) throw NotModule(message);
    host_.reset(new sehost::Host(library_->api()));
    host_->on_log = [log = std::move(on_log)](const sehost::Call& call) {
        ObserveModuleCall(call);
        if (log) log(call);
    };
}

ModuleSession::~ModuleSession() {
    // An exception left module code: nothing of the module may run again.
    if (ModuleCallOpen()) Abandon();
    // Empty after Abandon, whether called just above or earlier by Refuse; then there is nothing
    // to close or unload.
    if (!host_) return;
    Close();
    // The host was built on library_->api(), so it has to go while the library is still loaded.
    host_.reset();
    GuardScope unloading(GuardScope::Unloading);
    library_.reset();
}

bool ModuleSession::ModuleAbandoned() { return g_abandoned_library != nullptr || g_abandoned_host != nullptr; }

// release() gives up ownership without running a destructor, and the halves stay alive inside the
// leaked host.
void ModuleSession::Abandon() {
    g_abandoned_host = host_.release();
    g_abandoned_library = library_.release();
    if (g_abandoned_library) g_abandoned_library->Abandon();
}

void ModuleSession::Refuse(const std::string& what, const std::string& problem) {
    Abandon();
    throw NotModule(Quoted(path_) + " is not a module: " + what + " " + problem);
}

void ModuleSession::Create() {
    std::memset(&descriptor_, 0, sizeof descriptor_);
    if (host_->GetModuleProperties(0, &descriptor_) == 0)
        throw NotModule(Quoted(path_) + " is not a module: getModuleProperties answers 0 for module index 0");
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
    if (const std::string p = RecordProblem(dsp_->record(), kDspRecord, SE_MODULE_MAGIC); !p.empty())
        Refuse(kDspRecord, p);
    pins_ = ReadPinTable(*dsp_);
    dsp_->pin_count = DspPinCount(pins_);
    gui_ = host_->MakeGui();
    if (gui_ == nullptr)
        throw NotModule(Quoted(path_) + " is not a module: makeModule(0, MT_GUI) answers null");
    if (const std::string p = RecordProblem(gui_->record(), kGuiRecord, SE_GUI_MAGIC); !p.empty())
        Refuse(kGuiRecord, p);
    // A cell for every described pin.
    if (gui_->cells.size() < pins_.pins.size()) gui_->cells.resize(pins_.pins.size(), 0u);
}

void ModuleSession::Close() {
    if (!host_) return;
    // Halves that were never made or are already closed are skipped, so the destructor can call
    // this after a command has done so.
    if (gui_ != nullptr && !gui_->closed()) {
        // Must directly precede the close, since it names the next call into the module.
        AnnounceModuleCall(sehost::Half::Gui, sehost::Entry::Dispatcher, GUIOP_CLOSE, 0);
        gui_->Close();
    }
    if (dsp_ != nullptr && !dsp_->closed()) {
        AnnounceModuleCall(sehost::Half::Dsp, sehost::Entry::Dispatcher, DSPOP_CLOSE, 0);
        dsp_->Close();
    }
}

}  // namespace semtool
