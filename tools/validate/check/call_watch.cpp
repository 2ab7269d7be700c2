// Following the calls into the module in a record the parent can read after
// the child has died.
#include "tools/validate/check/call_watch.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tools/toolkit/call_text.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/whole_file.h"

#if defined(_WIN32)
#include <windows.h>

#include "support/text/utf16.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace validator {

namespace {

// Marks a record that a child has mapped ("SHVW").
constexpr uint32_t kRecordMagic = 0x53485657u;

// The record the child writes and the parent reads: plain fields, the same
// layout in both (one program).
struct Record {
    uint32_t magic;
    uint32_t depth;        // calls into module code begun and not returned
    uint32_t known;        // the outermost call is named below
    uint32_t in_callback;  // ... and is inside the host's answer to a callback
    uint32_t in_setup;
    uint8_t half, entry, callback_half, spare;
    int32_t opcode, index, callback_opcode, callback_index;
    uint64_t rule_calls;
    int64_t entered_ms;    // when the outermost call began (steady clock)
};

Record g_in_memory;
Record* g_record = &g_in_memory;

// The host call about to be made, from the log (named as it begins).
bool g_named_next = false;
standin::Call g_next;

std::vector<HungCall> g_hung;
void (*g_stop)(size_t, const std::string&) = nullptr;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

standin::Call CallOf(uint8_t half, uint8_t entry, int32_t opcode, int32_t index, standin::Direction direction) {
    standin::Call c;
    c.direction = direction;
    c.half = static_cast<standin::Half>(half);
    c.entry = static_cast<standin::Entry>(entry);
    c.opcode = opcode;
    c.index = index;
    return c;
}

// The call's text with the rule's step, for `calls` calls of the rule.
std::string StepText(const std::string& call, bool in_setup, uint64_t calls) {
    return call + (in_setup ? ", in the rule's setup" : ", call " + std::to_string(calls) + " of the rule");
}

}  // namespace

std::string HungCallArgument(const HungCall& call) {
    return std::to_string(static_cast<int>(call.half)) + ":" + std::to_string(static_cast<int>(call.entry)) + ":" +
           std::to_string(call.opcode);
}

bool ParseHungCall(const std::string& text, HungCall* call) {
    int half = 0, entry = 0;
    long opcode = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%ld%c", &half, &entry, &opcode, &rest) != 3) return false;
    if (half < 0 || half > static_cast<int>(standin::Half::Unknown)) return false;
    if (entry < 0 || entry > static_cast<int>(standin::Entry::Callback)) return false;
    call->half = static_cast<standin::Half>(half);
    call->entry = static_cast<standin::Entry>(entry);
    call->opcode = static_cast<int32_t>(opcode);
    return true;
}

size_t CallWatchBytes() { return sizeof(Record); }

void ReserveCallWatch(const std::string& path) {
    const auto fail = [&](const std::string& why) {
        throw toolkit::Failure(toolkit::kExitOutput, "validate: cannot make room for the call record " +
                                                         toolkit::Quoted(path) + " in the temporary folder: " + why);
    };
#if defined(_WIN32)
    std::wstring wide;
    std::string invalid;
    if (!setext::Utf8ToWide(path, &wide, &invalid)) fail(invalid);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("error " + std::to_string(GetLastError()));
    const std::string zeros(sizeof(Record), '\0');
    DWORD written = 0;
    const BOOL ok = WriteFile(file, zeros.data(), static_cast<DWORD>(zeros.size()), &written, nullptr) &&
                    written == zeros.size() && FlushFileBuffers(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) fail("error " + std::to_string(error));
#else
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) fail(std::strerror(errno));
    int error = posix_fallocate(fd, 0, static_cast<off_t>(sizeof(Record)));
    if (error == EOPNOTSUPP || error == EINVAL) {
        // A file system without fallocate: the bytes written are as good.
        const std::string zeros(sizeof(Record), '\0');
        error = write(fd, zeros.data(), zeros.size()) == static_cast<ssize_t>(zeros.size()) ? 0 : errno;
    }
    close(fd);
    if (error != 0) fail(std::strerror(error));
#endif
}

bool StartCallWatch(const std::string& path) {
    g_record = &g_in_memory;
    if (path.empty()) return true;
    void* view = nullptr;
#if defined(_WIN32)
    std::wstring wide;
    std::string invalid;  // a path that is not UTF-8 is no record to map
    if (!setext::Utf8ToWide(path, &wide, &invalid)) return false;
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(sizeof(Record)), nullptr);
    if (mapping == nullptr) return false;
    view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(Record));
    // The handles live as long as the process: the view is its record.
#else
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    if (ftruncate(fd, static_cast<off_t>(sizeof(Record))) == 0) {
        void* m = mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) view = m;
    }
    close(fd);
#endif
    if (view == nullptr) return false;
    g_record = static_cast<Record*>(view);
    std::memset(g_record, 0, sizeof(Record));
    g_record->magic = kRecordMagic;
    return true;
}

void SetHungCalls(const std::vector<HungCall>& calls, void (*stop)(size_t, const std::string&)) {
    g_hung = calls;
    g_stop = stop;
}

void WatchRuleBegins() {
    Record& r = *g_record;
    r.rule_calls = 0;
    r.in_setup = 0;
    r.known = 0;
    r.in_callback = 0;
}

void WatchSetup(bool in_setup) { g_record->in_setup = in_setup ? 1u : 0u; }

namespace {

thread_local bool t_unwatched = false;

}  // namespace

void UnwatchThisThread() { t_unwatched = true; }

void WatchLoggedCall(const standin::Call& call) {
    if (t_unwatched) return;
    Record& r = *g_record;
    if (call.direction == standin::Direction::HostToModule) {
        if (call.returned) return;
        for (size_t k = 0; k < g_hung.size(); ++k)
            if (g_stop != nullptr && g_hung[k].Matches(call))
                g_stop(k, StepText(toolkit::CallText(call), r.in_setup != 0, r.rule_calls + 1));
        if (r.depth == 0) {
            g_next = call;
            g_named_next = true;
        }
        return;
    }
    if (r.depth == 0) return;
    r.in_callback = call.returned ? 0u : 1u;
    r.callback_half = static_cast<uint8_t>(call.half);
    r.callback_opcode = call.opcode;
    r.callback_index = call.index;
}

void WatchModuleBorder(bool entering) {
    if (t_unwatched) return;
    Record& r = *g_record;
    if (!entering) {
        if (r.depth > 0 && --r.depth == 0) r.in_callback = 0;
        return;
    }
    if (r.depth++ != 0) return;
    r.known = g_named_next ? 1u : 0u;
    if (g_named_next) {
        r.half = static_cast<uint8_t>(g_next.half);
        r.entry = static_cast<uint8_t>(g_next.entry);
        r.opcode = g_next.opcode;
        r.index = g_next.index;
    }
    g_named_next = false;
    r.in_callback = 0;
    ++r.rule_calls;
    r.entered_ms = NowMs();
}

namespace {

// The most calls into module code one can be inside at once (a module that
// calls the host, which calls it again, ...): more is a record module code
// wrote over.
constexpr uint32_t kMostDepth = 1u << 16;

bool IsFlag(uint32_t v) { return v <= 1u; }

// The record holds what the child could have written: every field in its
// range. Module code that writes over the mapped page (it is the child's
// memory) must not make the parent pass a call it cannot name.
bool IsWhole(const Record& r, int64_t now_ms) {
    return r.magic == kRecordMagic && r.depth <= kMostDepth && IsFlag(r.known) && IsFlag(r.in_callback) &&
           IsFlag(r.in_setup) && r.half <= static_cast<uint8_t>(standin::Half::Unknown) &&
           r.callback_half <= static_cast<uint8_t>(standin::Half::Unknown) &&
           r.entry <= static_cast<uint8_t>(standin::Entry::Callback) && r.entered_ms >= 0 && r.entered_ms <= now_ms;
}

}  // namespace

void DescribeWatchedCall(toolkit::TextLine& line) {
    const Record& r = *g_record;
    if (r.depth == 0) {
        line << " outside any call into the module";
        return;
    }
    line << " in ";
    if (r.known != 0) toolkit::DescribeCall(line, CallOf(r.half, r.entry, r.opcode, r.index, standin::Direction::HostToModule));
    else line << "a call into the module";
}

bool ReadCallWatch(const std::string& path, WatchedState* state) {
    const std::string bytes = toolkit::ReadWholeFile(path);
    Record r;
    if (bytes.size() < sizeof r) return false;
    std::memcpy(&r, bytes.data(), sizeof r);
    if (!IsWhole(r, NowMs())) return false;
    WatchedState s;
    s.in_call = r.depth > 0;
    s.call_known = r.known != 0;
    s.call = CallOf(r.half, r.entry, r.opcode, r.index, standin::Direction::HostToModule);
    s.in_callback = r.in_callback != 0;
    s.callback = CallOf(r.callback_half, static_cast<uint8_t>(standin::Entry::Callback), r.callback_opcode,
                        r.callback_index, standin::Direction::ModuleToHost);
    s.in_setup = r.in_setup != 0;
    s.rule_calls = r.rule_calls;
    s.call_ms = s.in_call ? NowMs() - r.entered_ms : 0;
    *state = s;
    return true;
}

std::string WatchedCallText(const WatchedState& s) {
    if (!s.in_call) return "";
    std::string text = s.call_known ? toolkit::CallText(s.call) : "a call into the module";
    if (s.in_callback) text += ", during the host's answer to " + toolkit::CallText(s.callback);
    return StepText(text, s.in_setup, s.rule_calls);
}

}  // namespace validator
