// The module guard's watchdog: a thread that ends the tool when one call
// into the module (or loading or unloading the file) has not returned within
// --timeout.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/module_guard_internal.h"

namespace toolkit::guard {

namespace {

constexpr int64_t kMsPerSecond = 1000;
// How often it looks: every 10 ms for a limit under a second, every 50 ms
// otherwise.
constexpr int64_t kFinePollMs = 10;
constexpr int64_t kPollMs = 50;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Watchdog {
public:
    void Start(double timeout_seconds) {
        if (thread_.joinable()) return;
        limit_ms_ = static_cast<int64_t>(timeout_seconds * kMsPerSecond);
        thread_ = std::thread([this] { Run(); });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        g_watchdog_thread.store(ThisThread(), std::memory_order_relaxed);
        ActivityCount seen = 0;  // the activity last seen running
        int64_t seen_since = 0;  // when it was first seen
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(limit_ms_ < kMsPerSecond ? kFinePollMs : kPollMs));
            const ActivityCount now_running = g_activity_count.load(std::memory_order_relaxed);
            if (stop_ || (now_running & 1u) == 0) continue;
            if (now_running != seen) {
                seen = now_running;
                seen_since = NowMs();
                continue;
            }
            if (NowMs() - seen_since < limit_ms_) continue;
            Line line;
            DescribeActivity(line, "hangs");
            line << ": no return within ";
            if (limit_ms_ % kMsPerSecond == 0) line.Dec(limit_ms_ / kMsPerSecond) << " s";
            else line.Dec(limit_ms_) << " ms";
            line << " (--timeout); the tool ended it\n";
            EndTool(line, kExitModuleFault);
        }
    }
    int64_t limit_ms_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
};

}  // namespace

void StartWatchdog(double timeout_seconds) {
    static Watchdog watchdog;
    watchdog.Start(timeout_seconds);
}

}  // namespace toolkit::guard
