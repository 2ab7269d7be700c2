// The probe (support/probe) that the real-time tests measure with: it sees
// an allocation and a lock, and its module scope counts module code alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "support/probe/probe.h"

namespace {

TEST(RealTimeProbe, SeesAnAllocationAndALock) {
    std::mutex m;
    const seprobe::Counts c = seprobe::Measure([&] {
        std::string* s = new std::string(100, 'x');
        delete s;
        std::lock_guard<std::mutex> lock(m);
    });
    EXPECT_GE(c.allocations, 1);
    EXPECT_GE(c.locks, 1);
    static void* volatile sink = nullptr;  // keeps the call from being optimised away
    const seprobe::Counts d = seprobe::Measure([&] { sink = std::malloc(40); });
    std::free(sink);
    EXPECT_GE(d.allocations, 1);
}

// Only module code counts in that scope: not the host before the call, not
// the host callback the module makes.
TEST(RealTimeProbe, TheModuleScopeCountsOnlyWhileModuleCodeRuns) {
    static void* volatile sink = nullptr;
    auto allocate_and_release = [] {
        sink = std::malloc(40);
        std::free(sink);
    };
    seprobe::Start(seprobe::Scope::ModuleCode);
    allocate_and_release();
    seprobe::ModuleCodeEntered(true);
    allocate_and_release();
    seprobe::HostCodeEntered(true);
    allocate_and_release();
    seprobe::HostCodeEntered(false);
    seprobe::ModuleCodeEntered(false);
    allocate_and_release();
    const seprobe::Counts c = seprobe::Stop();
    EXPECT_EQ(c.allocations, 1);
    EXPECT_EQ(c.releases, 1);
}

// In that scope another thread's allocations and locks are not the call's,
// even while the host's call into module code runs on this one; they count
// once the host calls into module code on that thread itself. (The threads
// wait for each other by spinning: no lock of their own.)
TEST(RealTimeProbe, TheModuleScopeCountsOnlyTheThreadInModuleCode) {
    static void* volatile sink = nullptr;
    std::mutex m;
    std::atomic<int> step{0};
    auto allocate_and_lock = [&] {
        sink = std::malloc(40);
        std::free(sink);
        std::lock_guard<std::mutex> lock(m);
    };
    std::thread worker([&] {
        while (step.load() != 1) std::this_thread::yield();
        allocate_and_lock();  // while the other thread is in module code
        step = 2;
        while (step.load() != 3) std::this_thread::yield();
        seprobe::ModuleCodeEntered(true);
        allocate_and_lock();  // in module code itself
        seprobe::ModuleCodeEntered(false);
        step = 4;
    });
    seprobe::Start(seprobe::Scope::ModuleCode);
    seprobe::ModuleCodeEntered(true);
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    const seprobe::Counts others = seprobe::Now();
    seprobe::ModuleCodeEntered(false);
    step = 3;
    while (step.load() != 4) std::this_thread::yield();
    const seprobe::Counts c = seprobe::Stop();
    worker.join();
    EXPECT_EQ(others.allocations, 0);
    EXPECT_EQ(others.releases, 0);
    EXPECT_EQ(others.locks, 0);
    EXPECT_EQ(c.allocations, 1);
    EXPECT_EQ(c.releases, 1);
    EXPECT_EQ(c.locks, 1);
}

// The module-threads scope (robust.leaks) counts a thread the host never
// called into module code on as the module's: a block taken in module code
// and released by such a thread is released; the host's thread outside
// module code counts nothing.
TEST(RealTimeProbe, TheModuleThreadsScopeCountsTheModulesOwnThreads) {
#if defined(_WIN32)
    // The program's threads library keeps a block of the first thread for
    // the next (Linux: the probe leaves pthread_create's own blocks out).
    std::thread([] {}).join();
#endif
    seprobe::Start(seprobe::Scope::ModuleThreads);
    void* host_block = std::malloc(40);
    std::free(host_block);
    seprobe::ModuleCodeEntered(true);  // the module starts its worker and joins it
    void* block = std::malloc(40);
    std::thread worker([block] {
        std::free(block);
        std::free(std::malloc(16));
    });
    worker.join();
    seprobe::ModuleCodeEntered(false);
    const seprobe::Counts c = seprobe::Stop();
    EXPECT_GE(c.releases, 2);
    EXPECT_EQ(c.allocations - c.releases, 0);
}

}  // namespace

#if defined(__linux__)
#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The calls beyond sleeps and writes that the probe counts as blocking
// (support/probe/probe_linux_waits.c), and syscall() numbers it lets pass;
// and printf and fprintf, one blocking call each (probe_linux.c), here of
// nothing (a format the compiler cannot see, so that the call stays).
struct WaitCase {
    const char* name;
    long (*call)(int reader);
    long blocking;
};

int g_futex_word = 0;
const char* volatile g_format = "%s";
const WaitCase kWaitCases[] = {
    {"read_of_a_pipe", [](int fd) -> long { char c; return read(fd, &c, 1); }, 1},
    {"poll_of_a_pipe", [](int fd) -> long { pollfd p{fd, POLLIN, 0}; return poll(&p, 1, 0); }, 1},
    {"futex_wait_through_syscall",
     [](int) -> long { return syscall(SYS_futex, &g_futex_word, FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0); }, 1},
    {"futex_wake_through_syscall",
     [](int) -> long { return syscall(SYS_futex, &g_futex_word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }, 0},
    {"getpid_through_syscall", [](int) -> long { return syscall(SYS_getpid); }, 0},
    {"printf", [](int) -> long { return printf(g_format, ""); }, 1},
    {"fprintf", [](int) -> long { return fprintf(stderr, g_format, ""); }, 1},
};

class ProbeWaits : public testing::TestWithParam<WaitCase> {};

TEST_P(ProbeWaits, CountsTheCallsThatWait) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[1]);  // the read and the poll answer at once
    seprobe::Start(seprobe::Scope::ModuleCode);
    seprobe::ModuleCodeEntered(true);
    GetParam().call(ends[0]);
    seprobe::ModuleCodeEntered(false);
    const seprobe::Counts c = seprobe::Stop();
    close(ends[0]);
    EXPECT_EQ(c.blocking, GetParam().blocking);
}

INSTANTIATE_TEST_SUITE_P(Calls, ProbeWaits, testing::ValuesIn(kWaitCases),
                         [](const testing::TestParamInfo<WaitCase>& i) { return std::string(i.param.name); });

}  // namespace
#endif
