// Lent memory (host/lent_memory.h): a small loan is zeros also on a ring
// page that an earlier loan filled.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "host/lent_memory.h"

namespace {

// A small loan is zeros also on a ring page that an earlier loan filled.
TEST(LentMemory, ASmallLoanIsZerosOnAPageUsedBefore) {
    void* first = standin::lent::Lend(64);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xAB, 64);
    standin::lent::Retire(first, standin::LentInfo{});
    void* again = nullptr;
    for (size_t n = 0; n < 2 * standin::lent::kRingPages && again != first; ++n) {
        again = standin::lent::Lend(64);
        ASSERT_NE(again, nullptr);
        if (again != first) standin::lent::Retire(again, standin::LentInfo{});
    }
    ASSERT_EQ(again, first) << "the ring never came back to its first page";
    const auto* bytes = static_cast<const unsigned char*>(again);
    for (size_t k = 0; k < 64; ++k) ASSERT_EQ(bytes[k], 0u) << "byte " << k;
    standin::lent::Retire(again, standin::LentInfo{});
}

}  // namespace
