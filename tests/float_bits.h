// Test helper: a float's bit pattern and back, for exact comparisons (NaN
// payloads, signed zeros).
#ifndef TESTS_FLOAT_BITS_H
#define TESTS_FLOAT_BITS_H

#include <cstdint>
#include <cstring>

inline uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline float FromBits(uint32_t b) {
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

#endif  // TESTS_FLOAT_BITS_H
