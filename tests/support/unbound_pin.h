// Test helper: what a DSP pin object that no description reached holds.
#ifndef TESTS_SUPPORT_UNBOUND_PIN_H
#define TESTS_SUPPORT_UNBOUND_PIN_H

#include <gtest/gtest.h>

#include <cstdint>

#include "se_sdk2/SEModule_base.h"
#include "se_sdk2/SEPin.h"

// A pin that no description reached: its half, its index, nothing stored.
inline void ExpectUnbound(SEModule_base* m, SEPin* pin, int32_t index) {
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->Module(), m) << index;
    EXPECT_EQ(pin->Index(), index);
    EXPECT_EQ(pin->Status(), 0) << index;
    EXPECT_EQ(pin->ValuePtr(), nullptr) << index;
    EXPECT_EQ(pin->DataType(), 1) << index;
}

#endif  // TESTS_SUPPORT_UNBOUND_PIN_H
