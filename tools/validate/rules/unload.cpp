// Group unload: what is left when a host is done with the module file. The
// other groups' child processes end without unloading the file; this group
// closes every half, looks for threads that module code started and left
// running, and then unloads the file (static destructors, DllMain detach),
// so that a crash or a hang there is this group's verdict. It runs last:
// after unload.clean the file is gone from the process.
#include <chrono>
#include <thread>

#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/host_session.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/check/thread_count.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

// How long threads may take to end once the last half is closed.
constexpr std::chrono::milliseconds kThreadGrace(250);
constexpr std::chrono::milliseconds kThreadPoll(5);

// The threads this process runs beyond those it ran before the file was
// loaded, once they have had kThreadGrace to end.
int ThreadsLeft(const CheckContext& ctx) {
    const auto until = std::chrono::steady_clock::now() + kThreadGrace;
    for (;;) {
        const int now = CountThreads();
        if (now < 0 || ctx.threads_before_load < 0) return 0;  // cannot tell
        if (now <= ctx.threads_before_load || std::chrono::steady_clock::now() >= until)
            return now - ctx.threads_before_load > 0 ? now - ctx.threads_before_load : 0;
        std::this_thread::sleep_for(kThreadPoll);
    }
}

void Threads(const Rule&, CheckContext& ctx, Outcome& out) {
    {
        HostBox host(ctx.api());
        RunSession(*host, ctx, kHostBlockSize, 8);
    }
    const int left = ThreadsLeft(ctx);
    if (left > 0)
        return out.Fail(Fmt("%d thread%s that did not run before the file was loaded still run%s %lld ms after the "
                            "last half was closed",
                            left, left == 1 ? "" : "s", left == 1 ? "s" : "",
                            static_cast<long long>(kThreadGrace.count())));
    out.Note(Fmt("as many threads after the last close as before loading (%d)", ctx.threads_before_load));
}

void Clean(const Rule&, CheckContext& ctx, Outcome& out) {
    const std::string change = ctx.library->Unload();
    ctx.library.reset();
    ctx.load_error = "the file was unloaded by unload.clean";
    if (!change.empty()) out.Fail("unloading the file (static destructors, DllMain detach) left " + change);
    const int left = ThreadsLeft(ctx);
    if (left > 0) out.Fail(Fmt("%d thread%s started by module code still run%s after the unload", left,
                               left == 1 ? "" : "s", left == 1 ? "s" : ""));
    out.Note("unloaded without a crash, with the floating-point environment kept and no thread left");
}

}  // namespace

std::vector<Rule> UnloadRules() {
    return {
        {"unload.threads", Severity::Error,
         "Once the last half is closed, no thread that module code started still runs (after a session of both "
         "halves; threads are given a quarter of a second to end).",
         {"dsp.lifecycle"}, Threads, Setup::PinTable, /*watches_only=*/true},
        {"unload.clean", Severity::Error,
         "Unloading the file after the last close (static destructors, DllMain detach) ends without a crash or a "
         "hang, leaves the floating-point environment as it was and leaves no thread of module code running.",
         {"unload.threads"}, Clean, Setup::Library},
    };
}

}  // namespace validator
