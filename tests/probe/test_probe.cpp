// The probe (support/probe) that the real-time tests measure with: it sees
// an allocation and a lock, and its module scope counts module code alone.
#include <gtest/gtest.h>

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
// once the host calls into module code on that thread itself.
TEST(RealTimeProbe, TheModuleScopeCountsOnlyTheThreadInModuleCode) {
    static void* volatile sink = nullptr;
    std::mutex m;
    auto allocate_and_lock = [&] {
        sink = std::malloc(40);
        std::free(sink);
        std::lock_guard<std::mutex> lock(m);
    };
    seprobe::Start(seprobe::Scope::ModuleCode);
    seprobe::ModuleCodeEntered(true);
    std::thread worker(allocate_and_lock);
    worker.join();
    const seprobe::Counts others = seprobe::Now();
    std::thread called_into([&] {
        seprobe::ModuleCodeEntered(true);
        allocate_and_lock();
        seprobe::ModuleCodeEntered(false);
    });
    called_into.join();
    seprobe::ModuleCodeEntered(false);
    const seprobe::Counts c = seprobe::Stop();
    EXPECT_EQ(others.releases, 0);
    EXPECT_EQ(others.locks, 0);
    EXPECT_EQ(c.releases, 1);
    EXPECT_EQ(c.locks, 1);
}

}  // namespace
