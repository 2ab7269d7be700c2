// What both platforms share: the marker, the names of the attempts and
// their record, the limits the outer side could not enforce.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tools/sandbox/sandbox.h"
#include "tools/sandbox/sandbox_internal.h"
#include "tools/toolkit/module_guard.h"

namespace sandbox {

bool Inside() {
    const char* marker = std::getenv(kInsideVariable);
    return marker != nullptr && std::strcmp(marker, kInsideValue) == 0;
}

namespace {

// One kind's count and first line. The text in first may be read only once first_state is 2; until
// then another thread may still be copying into it.
struct Record {
    std::atomic<uint64_t> count{0};
    std::atomic<int> first_state{0};  // 0 none, 1 being written, 2 written
    char first[toolkit::kLineBytes] = {};
};
Record g_records[kAttemptKinds];
std::atomic<ActivityDescriber> g_describe{&toolkit::DescribeModuleActivity};

// Each kind's name and the words of the line on stderr that name its
// first attempt, in the order of Attempt.
struct KindWords {
    const char* name;
    const char* tried;
};
// Indexed by the numeric value of Attempt, so a new kind needs its row at the same position and
// kAttemptKinds raised.
constexpr KindWords kKinds[kAttemptKinds] = {
    {"network", "to make a socket (the network): "},
    {"processes", "to start a process: "},
    {"files", "to reach a file outside its view: "},
};

}  // namespace

const char* AttemptName(Attempt kind) { return kKinds[static_cast<int>(kind)].name; }

void SetActivityDescriber(ActivityDescriber describe) { g_describe.store(describe); }

void NoteAttempt(Attempt kind, toolkit::TextLine& what) {
    Record& r = g_records[static_cast<int>(kind)];
    r.count.fetch_add(1, std::memory_order_relaxed);
    int none = 0;
    // Of several threads or handlers arriving together, one moves the state from 0 to 1 and goes
    // on; the others return with their attempt counted and `what` unchanged. Three attempts thus
    // give a count of 3 and one line on stderr.
    if (!r.first_state.compare_exchange_strong(none, 1)) return;
    g_describe.load()(what);
    std::memcpy(r.first, what.data(), what.size());
    // The copy and its terminator need what.size() to stay below kLineBytes.
    r.first[what.size()] = '\0';
    // Release pairs with the acquire load in RefusedAttempts, so a reader that sees 2 also sees
    // the whole text.
    r.first_state.store(2, std::memory_order_release);
    toolkit::TextLine message;
    message << "sem-host: sandbox: refused: the module tried " << kKinds[static_cast<int>(kind)].tried << r.first << "\n";
#if defined(_WIN32)
    if (_write(2, message.data(), static_cast<unsigned>(message.size())) < 0) {
    }
#else
    if (write(2, message.data(), message.size()) < 0) {
    }
#endif
}

Refused RefusedAttempts(Attempt kind) {
    Record& r = g_records[static_cast<int>(kind)];
    Refused out;
    out.count = r.count.load();
    // While the winner is still writing, a caller can get a count above zero with an empty first.
    if (r.first_state.load(std::memory_order_acquire) == 2) out.first = r.first;
    return out;
}

std::vector<std::string> UnenforcedLimits() {
    std::vector<std::string> lines;
    const char* text = std::getenv(kUnenforcedVariable);
    if (text == nullptr) return lines;
    std::string line;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    // The last line may lack a newline, so what is left after the loop is kept too; empty lines
    // are dropped.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace sandbox
