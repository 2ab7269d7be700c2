// A float's 32-bit pattern and back, as the boundary passes a float in a word
// (a GUI pin's cell, an fvalue compared bit for bit). Always inlined: on a
// 32-bit x86 build a float that a function returns passes the x87 stack,
// which turns a signalling NaN into a quiet one; inlined, the bits stay.
#ifndef SE_SDK2_SE_FLOAT_BITS_H
#define SE_SDK2_SE_FLOAT_BITS_H

#include <cstdint>
#include <cstring>

namespace se {

__attribute__((always_inline)) inline uint32_t FloatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

__attribute__((always_inline)) inline float FloatFromBits(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace se

#endif  // SE_SDK2_SE_FLOAT_BITS_H
