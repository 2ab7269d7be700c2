// Running one group of rules in a child and reading how it ended; the
// temporary files it works with. What the system does is in
// group_child_posix.cpp and group_child_win32.cpp.
#include "tools/validate/run/group_child.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "host/hex.h"
#include "support/process/child_process.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/process_end.h"
#include "tools/validate/run/group_child_internal.h"

namespace validator {

namespace group_child {

// Fixed slots, each a NUL-terminated path; an empty string marks a free one, so the zeroed static
// storage starts with all of them free.
char g_temp_files[kTempFiles][kTempPathBytes];
// The id of the child while RunGroupChild waits for it, 0 otherwise.
volatile long g_child = 0;

}  // namespace group_child

namespace {

using group_child::g_temp_files;

// How often the parent looks at the child and its report.
constexpr std::chrono::milliseconds kPollInterval(20);
// Windows exception codes from here up are errors (NTSTATUS severity 3).
constexpr unsigned long kFirstErrorCode = 0xC0000000ul;

void Forget(const std::string& path) {
    for (char* slot : g_temp_files)
        if (path == slot) slot[0] = '\0';
}
// Takes the first free slot. A path that does not fit with its NUL, or that finds no slot free, is
// left out silently; the caller still has the file and must remove it.
void Remember(const std::string& path) {
    if (path.size() >= group_child::kTempPathBytes) return;
    for (char* slot : g_temp_files)
        if (slot[0] == '\0') {
            std::memcpy(slot, path.c_str(), path.size() + 1);
            return;
        }
}

// Tells when the report has been still for too long.
struct Stillness {
    Stillness(const std::string& path, int timeout_s) : path(path), timeout(std::chrono::seconds(timeout_s)) {}
    bool Expired() {
        const auto now = std::chrono::steady_clock::now();
        const long long size = group_child::FileSize(path);
        // Any change of size counts as progress, not just growth, and restarts the clock.
        if (size != last_size) {
            last_size = size;
            since = now;
        }
        // With a timeout of 10 s and the last change seen at 4 s, the first look from 14 s on
        // expires. A timeout of 0 expires at the first look.
        return now - since >= timeout;
    }
    std::string path;
    std::chrono::steady_clock::duration timeout;
    // No file has this size, so the first look at an existing report counts as a change.
    long long last_size = -2;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

}  // namespace

// Blocks until the child ends or its report has not changed for rule_timeout_s seconds. The limit
// is on silence, not on the whole run, so a group of many rules may take far longer. Throws
// toolkit::Failure when the child cannot be started.
ChildEnd RunGroupChild(const std::vector<std::string>& args, const std::string& report_path,
                       const std::string& output_path, int rule_timeout_s) {
    seprocess::Streams streams;  // what a module prints must not mix with the report
    streams.output = output_path;
    const std::vector<std::string> environment = group_child::ChildEnvironment();
    seprocess::Child child;
    const seprocess::StartError error = child.Start(args, streams, environment);
    if (error.failed && error.stream)
        throw toolkit::Failure(toolkit::kExitOutput, "validate: cannot write the temporary file " + toolkit::Quoted(output_path));
    if (error.failed) throw toolkit::Failure(toolkit::kExitOutput, "validate: cannot start " + toolkit::Quoted(args[0]) + ": " + error.reason);

    group_child::g_child = static_cast<long>(child.id());
    ChildEnd end;
    Stillness still(report_path, rule_timeout_s);
    while (!child.Wait(kPollInterval)) {
        if (still.Expired()) {
            // Set only here, so the caller can tell a child killed for silence from one that ended
            // by itself.
            end.timed_out = true;
            child.Kill();
            break;
        }
    }
    group_child::g_child = 0;
    end.signalled = child.end().signalled;
    end.signal = child.end().signal;
    end.exit_code = child.end().code;
    return end;
}

std::string EndText(const ChildEnd& end) {
    if (end.signalled) {
        const std::string number = "signal " + std::to_string(end.signal);
        const char* name = toolkit::SignalName(end.signal);
        return name == nullptr ? number : std::string(name) + " (" + number + ")";
    }
    const unsigned long code = end.exit_code;
    // unsigned long has 64 bits on Linux, so the range is checked before the code is narrowed to
    // the 32 bits of an exception code.
    if (code <= UINT32_MAX) {
        const std::string hex = standin::HexWord(static_cast<uint32_t>(code));
        if (const char* name = toolkit::ExceptionCodeName(static_cast<uint32_t>(code)))
            return "exception " + hex + " (" + name + ")";
        // A code without a name still reads as an exception from 0xC0000000 up; a small unnamed
        // one such as 3 falls through to "exit code 3".
        if (code >= kFirstErrorCode) return "exception " + hex;
    }
    return "exit code " + std::to_string(code) + " before its report was complete";
}

std::string TempFilePath() {
    const std::string path = group_child::MakeTempFile();
    Remember(path);
    return path;
}

void RemoveTempFile(const std::string& path) {
    // The slot is freed first, so the table does not go on naming a file that is already gone.
    Forget(path);
    group_child::RemoveFile(path);
}

TempFiles::~TempFiles() {
    for (const std::string& path : paths) RemoveTempFile(path);
}

}  // namespace validator
