// The framework's process member of the three-argument form: an operation
// `intptr_t T::M(int32_t buffer_offset, int32_t sample_count)` gets an entry
// that a host calls as SEProcessBlockFn, and the two arguments reach it as the
// host gave them; the one-argument form stays what it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "se_sdk2/SEModule_base.h"
#include "tests/support/check_recorder.h"

namespace {

struct Part {
    int32_t offset;
    int32_t count;
    bool operator==(const Part& o) const { return offset == o.offset && count == o.count; }
};

class BlockHalf : public SEModule_base {
public:
    using SEModule_base::SEModule_base;
    std::vector<Part> parts;
    intptr_t Guarded(int32_t offset, int32_t count) noexcept {
        parts.push_back(Part{offset, count});
        return offset + count;
    }
    intptr_t Throwing(int32_t offset, int32_t count) {
        parts.push_back(Part{offset, count});
        if (count > 100) throw std::runtime_error("too many samples");
        return count;
    }
    intptr_t Whole() noexcept { return 7; }
};

// As the host stand-in calls every entry (clang's function-type check
// would object to the one-argument form called so).
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
intptr_t CallBlock(SEModuleRecord* record, int32_t offset, int32_t count) {
    const auto entry = reinterpret_cast<SEProcessBlockFn>(reinterpret_cast<void (*)()>(record->process));
    return entry(record->object, offset, count);
}

TEST(ProcessBlockMember, TheEntryPassesOnTheOffsetAndCountOfEachCall) {
    BlockHalf half(nullptr, 0);
    half.SelectProcessFunction(SEModule_base::ProcessMember<BlockHalf, &BlockHalf::Guarded>());
    SEModuleRecord* record = half.Record();
    // A block of 512 split at 100 and 300, then a short block of 1.
    const std::vector<Part> calls = {{0, 100}, {100, 200}, {300, 212}, {0, 1}};
    for (const Part& p : calls) EXPECT_EQ(CallBlock(record, p.offset, p.count), p.offset + p.count);
    EXPECT_EQ(half.parts, calls);
    // The record's process field and the member's entry are the same address.
    EXPECT_EQ(record->process, half.CurrentProcessFunction().entry);
    EXPECT_EQ(half.CurrentProcessFunction().adjustment, 0);
}

TEST(ProcessBlockMember, AnExceptionStaysInsideTheModuleAndIsReported) {
    CheckRecorder checks;
    BlockHalf half(nullptr, 0);
    half.SelectProcessFunction(SEModule_base::ProcessMember<BlockHalf, &BlockHalf::Throwing>());
    EXPECT_EQ(CallBlock(half.Record(), 0, 64), 64);
    EXPECT_TRUE(checks.reports().empty());
    EXPECT_EQ(CallBlock(half.Record(), 64, 448), 0);
    EXPECT_TRUE(checks.Only(se::check::kDspException));
    EXPECT_EQ(half.parts, (std::vector<Part>{{0, 64}, {64, 448}}));
}

TEST(ProcessBlockMember, TheOneArgumentFormIsUnchangedAndIgnoresFurtherArguments) {
    BlockHalf half(nullptr, 0);
    const SEProcessMember whole = SEModule_base::ProcessMember<BlockHalf, &BlockHalf::Whole>();
    half.SelectProcessFunction(whole);
    EXPECT_EQ(half.Record()->process(half.Record()->object), 7);
    // A host that passes the two further arguments reaches the same operation.
    EXPECT_EQ(CallBlock(half.Record(), 32, 16), 7);
    // The two forms are different entries.
    const SEProcessMember block = SEModule_base::ProcessMember<BlockHalf, &BlockHalf::Guarded>();
    EXPECT_NE(whole.entry, block.entry);
}

}  // namespace
