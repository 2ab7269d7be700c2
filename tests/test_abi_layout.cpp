// The records' layout at the host boundary.
#include <gtest/gtest.h>

#include <cstddef>

#include "se_sdk2/se_abi.h"

namespace {

// Compares the compiler's own offsets and sizes for the host-facing records with the figures of
// the 32-bit format. Two tables hold measured value and expected value side by side, and the first
// test compares them number by number where addresses are 4 bytes wide. The second test runs at
// either width and reads the same offset table only for its order, so the order of the rows
// matters as much as their numbers. A last test looks at the magic numbers as bytes in memory.
struct Field {
    const char* name;
    size_t offset;
    size_t expected32;  // from the format's tables
};

// Builds one row from the type and field names, so the label reads like "SEEvent.data" and a
// failure names the field.
#define FIELD(T, f, off) Field{#T "." #f, offsetof(T, f), off}

// Rows of one record stand together in rising offset, starting with its offset 0 row; the order
// test takes a 0 in the last column as the start of a new record.
const Field kFields[] = {
    FIELD(SEModuleDescriptor, identifier, 0),    FIELD(SEModuleDescriptor, displayName, 4),
    FIELD(SEModuleDescriptor, aboutText, 8),     FIELD(SEModuleDescriptor, unnamed12, 12),
    FIELD(SEModuleDescriptor, propertyBits, 16), FIELD(SEModuleDescriptor, frameworkVersion, 20),
    FIELD(SEModuleRecord, magic, 0),             FIELD(SEModuleRecord, version, 4),
    FIELD(SEModuleRecord, hostValue, 8),         FIELD(SEModuleRecord, object, 12),
    FIELD(SEModuleRecord, spare, 16),            FIELD(SEModuleRecord, dispatcher, 20),
    FIELD(SEModuleRecord, process, 24),          FIELD(SEModuleRecord, event, 28),
    FIELD(SEModuleRecord, reserved, 32),         FIELD(SEGUIRecord, magic, 0),
    FIELD(SEGUIRecord, version, 4),              FIELD(SEGUIRecord, dispatcher, 8),
    FIELD(SEGUIRecord, hostValue, 12),           FIELD(SEGUIRecord, object, 16),
    FIELD(SEGUIRecord, reserved, 20),            FIELD(SEPinProperties, variable, 0),
    FIELD(SEPinProperties, direction, 4),        FIELD(SEPinProperties, datatype, 8),
    FIELD(SEPinProperties, name, 12),            FIELD(SEPinProperties, spare1, 16),
    FIELD(SEPinProperties, valueText, 20),       FIELD(SEPinProperties, flags, 24),
    FIELD(SEPinProperties, spare2, 28),          FIELD(SEEvent, time_stamp, 0),
    FIELD(SEEvent, type, 4),                     FIELD(SEEvent, value1, 8),
    FIELD(SEEvent, value2, 12),                  FIELD(SEEvent, data, 16),
    FIELD(SEEvent, reserved, 20),                FIELD(SEProcessMemberInfo, count, 0),
    FIELD(SEProcessMemberInfo, size, 4),         FIELD(SEProcessMemberInfo, address, 8),
    FIELD(SEProcessMemberInfo, kind, 12),        FIELD(SEProcessMember, entry, 0),
    FIELD(SEProcessMember, adjustment, 4),
};

struct Size {
    const char* name;
    size_t size;
    size_t expected32;
};

// Sizes catch what offsets can't: SEModuleRecord's last row starts at 32, and only the total of 48
// fixes the 16 bytes from there to its end.
const Size kSizes[] = {
    {"SEModuleDescriptor", sizeof(SEModuleDescriptor), 24}, {"SEModuleRecord", sizeof(SEModuleRecord), 48},
    {"SEGUIRecord", sizeof(SEGUIRecord), 40},               {"SEPinProperties", sizeof(SEPinProperties), 32},
    {"SEEvent", sizeof(SEEvent), 24},                       {"SEProcessMemberInfo", sizeof(SEProcessMemberInfo), 16},
    {"SEProcessMember", sizeof(SEProcessMember), 8},
};

TEST(AbiLayout, ThirtyTwoBitLegsHaveTheFormatsOffsetsAndSizes) {
    // GTEST_SKIP returns from the test, so the 32-bit figures are never compared with wider
    // addresses, where an 8-byte hostValue pushes object past offset 12.
    if (sizeof(void*) != 4) GTEST_SKIP() << "addresses are " << sizeof(void*) << " bytes wide on this leg";
    for (const Field& f : kFields) EXPECT_EQ(f.offset, f.expected32) << f.name;
    for (const Size& s : kSizes) EXPECT_EQ(s.size, s.expected32) << s.name;
}

TEST(AbiLayout, WiderLegsKeepTheFieldOrderWithPointerSizedAddresses) {
    // Within each record the offsets grow in the table's order.
    for (size_t i = 1; i < sizeof kFields / sizeof kFields[0]; ++i) {
        // Without this, a record's first offset, 0, would be compared with the last offset of the
        // record before it and fail.
        if (kFields[i].expected32 == 0) continue;  // first field of the next record
        EXPECT_GT(kFields[i].offset, kFields[i - 1].offset) << kFields[i].name;
    }
    // sizeof takes the member unevaluated, so no record has to be built.
    EXPECT_EQ(sizeof(SEModuleRecord::object), sizeof(void*));
    EXPECT_EQ(sizeof(SEModuleRecord::hostValue), sizeof(void*));
    EXPECT_EQ(sizeof(SEGUIRecord::dispatcher), sizeof(void*));
    EXPECT_EQ(sizeof(SEPinProperties::name), sizeof(void*));
    EXPECT_EQ(sizeof(SEEvent::data), sizeof(void*));
    EXPECT_EQ(sizeof(SEModuleRecord::magic), 4u);
    EXPECT_EQ(sizeof(SEEvent::time_stamp), 4u);
}

TEST(AbiLayout, MagicNumbersReadAsTheirBytesInMemory) {
    const uint32_t dsp = SE_MODULE_MAGIC, gui = SE_GUI_MAGIC;
    const unsigned char* d = reinterpret_cast<const unsigned char*>(&dsp);
    const unsigned char* g = reinterpret_cast<const unsigned char*>(&gui);
    // The lowest byte comes first, so 4C 50 45 53 is 0x5345504C on a little-endian machine. The
    // outer parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<int>{d[0], d[1], d[2], d[3]}), (std::vector<int>{0x4C, 0x50, 0x45, 0x53}));
    EXPECT_EQ((std::vector<int>{g[0], g[1], g[2], g[3]}), (std::vector<int>{0x4D, 0x50, 0x45, 0x53}));
}

}  // namespace
