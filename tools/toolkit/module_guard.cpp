// Following what the tool does with the module: the calls at the host's
// border, loading and unloading the file, reading a text the module points
// at. The lines that name it are module_guard_text.cpp's; the files of the
// guard are listed in module_guard_internal.h.
#include "tools/toolkit/module_guard.h"

#include <exception>

#include "host/hex.h"
#include "host/host.h"
#include "tools/toolkit/exit_watch.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/handler_watch.h"
#include "tools/toolkit/module_guard_internal.h"

namespace toolkit {

namespace guard {

Activity g_activity;
BlockNote g_block;
std::atomic<ActivityCount> g_activity_count{0};
std::atomic<ThreadId> g_main_thread{0}, g_watchdog_thread{0};

namespace {

std::atomic<EndHook> g_end_hook{nullptr};

}  // namespace

void RunEndHook() noexcept {
    if (const EndHook hook = g_end_hook.load(std::memory_order_acquire)) hook();
}

bool OnAThreadOfTheModule() {
    const ThreadId self = ThisThread();
    const ThreadId main_thread = g_main_thread.load(std::memory_order_relaxed);
    return main_thread != 0 && self != main_thread && self != g_watchdog_thread.load(std::memory_order_relaxed);
}

namespace {

// The host's border: as it hands control to module code (module(true); the
// host calls OnModuleLeft, not module(false), as it leaves).
void OnModuleEntered(bool entering) {
    Activity& a = g_activity;
    if (entering) {
        if (a.depth++ != 0) return;
        a.call_known = a.named_next;
        if (a.named_next) {
            // The named call becomes the running one; the slot neither of
            // them nor the returned call holds takes the next name.
            const int running = a.next_at;
            a.call_at = running;
            a.next_at = 3 - running - a.returned_at;
        }
        a.named_next = false;
        a.in_callback = false;
        a.kind = kCall;
        BeginTimed();
    }
}

// Once that call has returned, or as an exception unwinds out of it.
void OnModuleLeft(bool by_exception) {
    Activity& a = g_activity;
    if (a.depth == 0 || --a.depth != 0) return;
    EndTimed();
    a.returned_known = a.call_known;
    if (a.call_known) a.returned_at = a.call_at;  // next_at stays apart from both
    if (by_exception) {
        a.exception_left = true;  // the call stays the module's activity until the tool ends
        return;
    }
    a.kind = kNone;
}

}  // namespace

}  // namespace guard

using guard::g_activity;

void InstallModuleGuard(double timeout_seconds) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    guard::g_main_thread.store(guard::ThisThread(), std::memory_order_relaxed);
    guard::InstallHandlers();
    size_t kept = 0;
    const int* signals = guard::KeptSignals(&kept);
    WatchHandlerReplacements(&guard::OnHandlerReplaced, signals, kept);
    WatchProcessExit(&guard::OnExitCalled);
    standin::BorderObserver border;
    border.module = &guard::OnModuleEntered;
    border.module_left = &guard::OnModuleLeft;
    border.registers = &guard::OnRegistersBroken;
    border.livelock = &guard::OnEventLivelock;
    standin::SetBorderObserver(border);
    if (timeout_seconds > 0) guard::StartWatchdog(timeout_seconds);
}

void ObserveModuleCall(const standin::Call& call) {
    guard::Activity& a = g_activity;
    if (call.direction == standin::Direction::HostToModule) {
        if (!call.returned && a.depth == 0) {
            a.next() = call;
            a.named_next = true;
        }
    } else if (a.depth > 0) {
        a.in_callback = !call.returned;
        a.callback_half = call.half;
        a.callback_opcode = call.opcode;
        a.callback_index = call.index;
    }
}

void NoteBlock(uint64_t block, uint64_t first_sample, uint64_t samples) {
    guard::g_block.first = first_sample;
    guard::g_block.samples = samples;
    guard::g_block.block = block;
}

void ClearBlockNote() { guard::g_block.block = 0; }

void AnnounceModuleCall(standin::Half half, standin::Entry entry, int32_t opcode, int32_t index, int32_t value) {
    guard::Activity& a = g_activity;
    if (a.depth != 0) return;
    standin::Call& next = a.next();
    next = standin::Call();
    next.direction = standin::Direction::HostToModule;
    next.half = half;
    next.entry = entry;
    next.opcode = opcode;
    next.index = index;
    next.value = value;
    a.named_next = true;
}

GuardScope::GuardScope(Kind kind, const char* what, const void* address)
    : saved_kind_(g_activity.kind), saved_what_(g_activity.what), saved_address_(g_activity.address) {
    g_activity.what = what;
    g_activity.address = reinterpret_cast<uintptr_t>(address);
    g_activity.kind = kind == Loading ? guard::kLoading : kind == Unloading ? guard::kUnloading : guard::kReading;
    if (kind != Reading) guard::BeginTimed();
}

GuardScope::~GuardScope() {
    if (g_activity.kind != guard::kReading) guard::EndTimed();
    g_activity.kind = saved_kind_;
    g_activity.what = saved_what_;
    g_activity.address = saved_address_;
}

void SetEndHook(EndHook hook) {
    static bool catching = false;
    if (hook != nullptr && !catching) {
        catching = true;
        guard::CatchStopSignals();
    }
    guard::g_end_hook.store(hook, std::memory_order_release);
}

bool ModuleCallOpen() { return g_activity.exception_left; }

void DescribeModuleActivity(TextLine& line) {
    const guard::Activity& a = g_activity;
    if (guard::OnAThreadOfTheModule()) line << " on a thread of the module's";
    else if (a.depth > 0 && a.call_known) {
        line << " in ";
        DescribeCall(line, a.call());
    } else if (a.depth > 0) line << " in a call into the module";
    else line << " outside any call into the module";
}

std::string ReadModuleText(const char* text, const std::string& what) {
    if (reinterpret_cast<uintptr_t>(text) < kFirstModuleAddress)
        throw NotModule(what + " points at " + standin::Hex(text) + ", which is not a valid address");
    GuardScope reading(GuardScope::Reading, what.c_str(), text);
    return std::string(text);
}

}  // namespace toolkit
