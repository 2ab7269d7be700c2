#include "tools/toolkit/module_session.h"

#include <cstring>
#include <type_traits>

#include "host/hex.h"
#include "tools/toolkit/crash_frames.h"
#include "tools/toolkit/exit_watch.h"
#include "tools/toolkit/handler_watch.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/module_guard.h"
#include "tools/toolkit/module_loads.h"
#include "tools/toolkit/output.h"

namespace toolkit {

// Hosts and files of abandoned sessions: reachable until the process ends,
// never destroyed (their destructors would call the module).
standin::Host* g_abandoned_host = nullptr;
standin::ModuleLibrary* g_abandoned_library = nullptr;

namespace {

using standin::HexWord;

// The module the tools drive: its descriptor, and the index with which
// the host makes its halves (standin::Host::MakeDsp, MakeGui).
constexpr int32_t kModuleIndex = 0;
// A file name in a message is cut after this many bytes.
constexpr size_t kPathLimit = 1024;

std::string MagicText(uint32_t magic) {
    if (magic == SE_MODULE_MAGIC) return HexWord(magic) + " (the DSP record's magic)";
    if (magic == SE_GUI_MAGIC) return HexWord(magic) + " (the GUI record's magic)";
    return HexWord(magic);
}

// What is wrong with the record that makeModule answered, or "": the magic of
// the half asked for, SE_RECORD_VERSION, non-null entries. `what` names the record.
template <class Record>
std::string RecordProblem(const Record* record, const std::string& what, uint32_t magic) {
    if (reinterpret_cast<uintptr_t>(record) < kFirstModuleAddress)
        return "is at " + standin::Hex(record) + ", which is not a valid address";
    GuardScope reading(GuardScope::Reading, what.c_str(), record);
    if (record->magic != magic) return "has the magic " + MagicText(record->magic) + ", not " + HexWord(magic);
    if (record->version != SE_RECORD_VERSION)
        return "has the version " + std::to_string(record->version) + ", not " + std::to_string(SE_RECORD_VERSION);
    if (record->dispatcher == nullptr) return "has a null dispatcher";
    if constexpr (std::is_same_v<Record, SEModuleRecord>) {
        if (record->process == nullptr) return "has a null process entry";
        if (record->event == nullptr) return "has a null event entry";
    }
    return "";
}

// "makeModule(0, MT_DSP)"
std::string MakeModuleCall(const char* type) {
    return "makeModule(" + std::to_string(kModuleIndex) + ", " + type + ")";
}
// "the record that makeModule(0, MT_DSP) answered"
std::string RecordName(const char* type) { return "the record that " + MakeModuleCall(type) + " answered"; }

}  // namespace

void ModuleSession::PrepareProgram(double timeout_seconds) {
    ClaimStdout();
    InstallModuleGuard(timeout_seconds);
}

ModuleSession::ModuleSession(const std::string& path, std::function<void(const standin::Call&)> on_log)
    : path_(path) {
    standin::ModuleLibrary::Error error = standin::ModuleLibrary::Error::None;
    std::string message;
    {
        GuardScope loading(GuardScope::Loading);
        library_ = standin::ModuleLibrary::Load(path, &error, &message);
    }
    if (!library_) throw NotModule(message);
    WatchModuleExits(library_->native_handle());
    NoteCrashModule(library_->native_handle());
    RegisterModuleUnwindTables();
    WatchModuleHandlers(library_->native_handle());
    ModuleLoaded(library_->native_handle());
    host_.reset(new standin::Host(library_->api()));
    host_->on_log = [log = std::move(on_log)](const standin::Call& call) {
        ObserveModuleCall(call);
        if (log) log(call);
    };
}

ModuleSession::~ModuleSession() {
    // An exception left module code: nothing of the module may run again.
    if (ModuleCallOpen()) Abandon();
    if (!host_) return;
    Close();
    host_.reset();
    DeregisterModuleUnwindTables();
    {
        GuardScope unloading(GuardScope::Unloading);
        library_.reset();
    }
    ForgetCrashModule();
}

bool ModuleSession::ModuleAbandoned() { return g_abandoned_library != nullptr || g_abandoned_host != nullptr; }

void ModuleSession::Abandon() {
    g_abandoned_host = host_.release();
    g_abandoned_library = library_.release();
    if (g_abandoned_library) g_abandoned_library->Abandon();
}

void ModuleSession::Refuse(const std::string& what, const std::string& problem) {
    Abandon();
    throw NotModule(QuotedCut(path_, kPathLimit) + " is not a module: " + what + " " + problem);
}

void ModuleSession::Create() {
    std::memset(&descriptor_, 0, sizeof descriptor_);
    if (host_->GetModuleProperties(kModuleIndex, &descriptor_) == 0)
        throw NotModule(QuotedCut(path_, kPathLimit) + " is not a module: getModuleProperties answers 0 for module index " +
                        std::to_string(kModuleIndex));
    texts_.has_identifier = descriptor_.identifier != nullptr;
    texts_.has_display_name = descriptor_.displayName != nullptr;
    texts_.has_about_text = descriptor_.aboutText != nullptr;
    if (texts_.has_identifier) texts_.identifier = ReadModuleText(descriptor_.identifier, "the descriptor's identifier");
    if (texts_.has_display_name)
        texts_.display_name = ReadModuleText(descriptor_.displayName, "the descriptor's display name");
    if (texts_.has_about_text) texts_.about_text = ReadModuleText(descriptor_.aboutText, "the descriptor's about text");

    dsp_ = host_->MakeDsp();
    if (dsp_ == nullptr) throw NotModule(QuotedCut(path_, kPathLimit) + " is not a module: " + MakeModuleCall("MT_DSP") + " answers null");
    if (const std::string p = RecordProblem(dsp_->record(), RecordName("MT_DSP"), SE_MODULE_MAGIC); !p.empty())
        Refuse(RecordName("MT_DSP"), p);
    pins_ = ReadPinTable(*dsp_);
    dsp_->pin_count = DspPinCount(pins_);
    gui_ = host_->MakeGui();
    if (gui_ == nullptr) throw NotModule(QuotedCut(path_, kPathLimit) + " is not a module: " + MakeModuleCall("MT_GUI") + " answers null");
    if (const std::string p = RecordProblem(gui_->record(), RecordName("MT_GUI"), SE_GUI_MAGIC); !p.empty())
        Refuse(RecordName("MT_GUI"), p);
    // A cell for every described pin.
    if (gui_->cells.size() < pins_.pins.size()) gui_->cells.resize(pins_.pins.size(), 0u);
}

void ModuleSession::Close() {
    if (!host_) return;
    if (gui_ != nullptr && !gui_->closed()) {
        AnnounceModuleCall(standin::Half::Gui, standin::Entry::Dispatcher, GUIOP_CLOSE, 0);
        gui_->Close();
    }
    if (dsp_ != nullptr && !dsp_->closed()) {
        AnnounceModuleCall(standin::Half::Dsp, standin::Entry::Dispatcher, DSPOP_CLOSE, 0);
        dsp_->Close();
    }
}

}  // namespace toolkit
