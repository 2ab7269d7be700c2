// The module guard's one line on stderr when module code faults, throws,
// hangs, ends the tool or breaks the calling convention, and the end of the
// tool that follows it. Built without allocating (TextLine): the handlers
// write it.
#include "tools/toolkit/module_guard.h"

#include <exception>
#include <string>

#include "tools/toolkit/demangle.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/exit_watch.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/handler_watch.h"
#include "tools/toolkit/module_guard_internal.h"
#include "tools/toolkit/output.h"
#include "tools/toolkit/process_end.h"

namespace toolkit {

namespace guard {

void DescribeBlock(Line& line) {
    if (g_block.block != 0) {
        line << ", in block ";
        line.Dec(static_cast<int64_t>(g_block.block)) << " (";
        line.Dec(static_cast<int64_t>(g_block.samples)) << " samples from sample ";
        line.Dec(static_cast<int64_t>(g_block.first)) << ")";
    }
}

void DescribeActivity(Line& line, const char* verb) {
    const Activity& a = g_activity;
    if (a.kind == kLoading) {
        line << "sem-host: the module " << verb << " while the file was loaded (its static constructors or DllMain)";
        return;
    }
    if (a.kind == kUnloading) {
        line << "sem-host: the module " << verb << " while the file was unloaded (its static destructors or DllMain)";
        return;
    }
    line << "sem-host: the module " << verb << " in ";
    if (a.call_known) DescribeCall(line, a.call());
    else line << "a call into the module";
    DescribeBlock(line);
    if (a.in_callback) {
        standin::Call callback;
        callback.direction = standin::Direction::ModuleToHost;
        callback.entry = standin::Entry::Callback;
        callback.half = a.callback_half;
        callback.opcode = a.callback_opcode;
        callback.index = a.callback_index;
        line << ", during the host's answer to ";
        DescribeCall(line, callback);
    }
}

CrashFrames g_crash_frames;

void PrepareEnd() {
    StopWatchingProcessExit();  // this end is the tool's
    RunEndHook();
    FlushStdoutForExit();
}

void EndTool(const Line& line, int code) {
    PrepareEnd();
    WriteStderr(line);
    EndNow(code);
}

void EndCrash(Line& line, int code) {
    PrepareEnd();
    WriteCrashAndEnd(line, code);
}

void ReportFault(FaultEvent event, const void* detail) {
    const int kind = g_activity.kind;
    if (OnAThreadOfTheModule()) {
        // Whatever the main thread does: a thread the module started (and
        // perhaps left running past the file's unloading) crashed.
        Line line;
        line << "sem-host: a thread the module started crashed";
        if (kind == kCall && g_activity.call_known) {
            line << " while ";
            DescribeCall(line, g_activity.call());
            line << " ran";
        } else if (kind == kLoading) {
            line << " while the file was loaded";
        } else if (kind == kUnloading) {
            line << " while the file was unloaded";
        } else if (g_activity.returned_known) {
            line << " after the module's call ";
            DescribeCall(line, g_activity.returned());
            line << " returned";
        }
        line << ": ";
        event(line, detail);
        EndCrash(line, kExitModuleFault);
    }
    if (kind == kNone) {
        // The tool's own code: the handler that was there before takes it
        // (a sanitizer's report, or the default action). A line first, so
        // that the end is never silent, naming the module's last call (a
        // module that corrupts the tool's memory faults the tool this way).
        if (!g_activity.returned_known) return;
        Line line;
        line << "sem-host: a fault in the tool's own code after the module's call ";
        DescribeCall(line, g_activity.returned());
        line << " returned: ";
        event(line, detail);
        line << "\n";
        WriteStderr(line);
        return;
    }
    Line line;
    if (kind == kReading) {
        line << "sem-host: " << g_activity.what << " points at ";
        line.Hex(g_activity.address) << ", which cannot be read (";
        event(line, detail);
        line << ")\n";
        EndTool(line, kExitNotModule);
    }
    DescribeActivity(line, "crashed");
    line << ": ";
    event(line, detail);
    EndCrash(line, kExitModuleFault);
}

void ReportStackLimit(FaultEvent event, const void* detail, uint64_t limit_bytes) {
    if (g_activity.kind != kLoading) return;
    Line line;
    line << "sem-host: the stack limit (ulimit -s: ";
    line.Dec(static_cast<int64_t>(limit_bytes / 1024)) << " KiB) is too small to load a module: the stack ran out"
         << " while the file was loaded (";
    event(line, detail);
    line << ")\n";
    EndTool(line, kExitInternal);
}

// The module ended the tool, not the tool itself.
void OnExitCalled(const char* call, int status) {
    const int kind = g_activity.kind;
    const bool module_thread = OnAThreadOfTheModule();
    if (!module_thread && kind != kCall && kind != kLoading && kind != kUnloading) return;
    Line line;
    if (module_thread) line << "sem-host: a thread the module started ended the process";
    else DescribeActivity(line, "ended the process");
    line << ": it called " << call;
    if (status != kUnknownExitStatus) {
        line << "(";
        line.Dec(status) << ")";
    }
    line << "\n";
    EndTool(line, kExitModuleFault);
}

// The host put the registers back, but a real host would fault in its own
// code after the call: this is the module's fault.
void OnRegistersBroken(const char* changed) {
    Line line;
    DescribeActivity(line, "broke the C calling convention");
    line << ": it returned with " << changed << "\n";
    EndTool(line, kExitModuleFault);
}

void OnEventLivelock(const char* text) {
    Line line;
    line << "sem-host: " << text;
    DescribeBlock(line);
    line << "\n";
    EndTool(line, kExitModuleFault);
}

void OnHandlerReplaced(int handler) {
    Line line;
    line << "sem-host: warning: the module replaced the tool's ";
    if (handler == kUnhandledExceptionFilter) line << "unhandled-exception filter";
    else if (handler == kVectoredExceptionHandling) line << "vectored exception handling";
    else {
        const char* name = SignalName(handler);
        if (name != nullptr) line << name;
        else line.Dec(handler);
        line << " handler";
    }
    line << " in ";
    if (g_activity.call_known) DescribeCall(line, g_activity.call());
    else line << "a call into the module";
    line << "; the tool put its own back\n";
    WriteStderr(line);
}

}  // namespace guard

namespace {

// An exception's what() is cut to this many bytes in the report.
constexpr size_t kExceptionTextLimit = 200;

}  // namespace

void ReportModuleException() {
    guard::EndTimed();
    const std::string type = CurrentExceptionType();
    std::string what;
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    guard::Line line;
    guard::DescribeActivity(line, "threw an exception");
    line << ": ";
    if (type.empty()) {
        line << "an exception that is not a C++ exception";
    } else {
        line << "C++ exception " << type.c_str();
        if (!what.empty()) line << ": " << QuotedCut(what, kExceptionTextLimit).c_str();
    }
    line << "\n";
    guard::EndTool(line, kExitModuleFault);
}

}  // namespace toolkit
