// Lent memory (host/lent_memory.h): a small loan is zeros also on a ring
// page that an earlier loan filled; a retired one bites for the ring's loans.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/lent_memory.h"

namespace {

// A small loan is zeros also on a ring page that an earlier loan filled:
// every loan of two rounds of the ring, whether its page was opened for it
// or with the retired pages before it.
TEST(LentMemory, ASmallLoanIsZerosOnAPageUsedBefore) {
    void* first = standin::lent::Lend(64);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xAB, 64);
    standin::lent::Retire(first, standin::LentInfo{});
    bool came_back = false;
    for (size_t n = 0; n < 2 * standin::lent::kRingPages; ++n) {
        void* again = standin::lent::Lend(64);
        ASSERT_NE(again, nullptr);
        came_back = came_back || again == first;
        const auto* bytes = static_cast<const unsigned char*>(again);
        for (size_t k = 0; k < 64; ++k) ASSERT_EQ(bytes[k], 0u) << "loan " << n << ", byte " << k;
        std::memset(again, 0xAB, 64);
        standin::lent::Retire(again, standin::LentInfo{});
    }
    EXPECT_TRUE(came_back) << "the ring never came back to its first page";
}

// A retired small block still bites after the loans that follow it, up to
// the last one before its page may be opened again with others.
// Under valgrind, which runs the program on a synthetic CPU, the fault
// handler's letting the access through is not taken as the processor takes
// it (the leg's own run of this test, without valgrind, shows it).
bool UnderValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

TEST(LentMemory, ARetiredSmallBlockStaysRetiredThroughTheRingsLoans) {
    if (standin::lent::Poisoning()) GTEST_SKIP() << "retired blocks are poisoned here, an access ends the process";
    if (UnderValgrind()) GTEST_SKIP() << "under valgrind a fault let through is not the processor's";
    (void)standin::lent::TakeFaults(nullptr);
    auto* kept = static_cast<volatile unsigned char*>(standin::lent::Lend(64));
    ASSERT_NE(kept, nullptr);
    standin::LentInfo info;
    info.what = "the kept block";
    standin::lent::Retire(const_cast<unsigned char*>(kept), info);
    for (size_t n = 0; n < standin::lent::kRingPages - standin::lent::kOpenedTogether; ++n) {
        void* other = standin::lent::Lend(64);
        ASSERT_NE(other, nullptr);
        ASSERT_NE(other, const_cast<unsigned char*>(kept)) << "loan " << n << " took the retired page";
        standin::lent::Retire(other, standin::LentInfo{});
    }
    (void)kept[3];  // recorded and let through by the fault handler
    const std::vector<standin::LentFault> faults = standin::lent::TakeFaults(nullptr);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].address, reinterpret_cast<uintptr_t>(kept) + 3);
    EXPECT_FALSE(faults[0].write);
    EXPECT_STREQ(faults[0].info.what, "the kept block");
}

}  // namespace
