// Test helper for the real-time tests: a DSP half's host that answers from
// fixed storage, so that it allocates nothing and takes no lock itself.
#ifndef TESTS_SUPPORT_FLAT_DSP_HOST_H
#define TESTS_SUPPORT_FLAT_DSP_HOST_H

#include <cstdint>
#include <cstring>

#include "se_sdk2/se_abi.h"

namespace flat {
inline uint32_t clock = 0;
inline int32_t pin_count = 0;
inline float buffer[64];
inline long idle_calls = 0;
inline SEEvent posted[8];
inline int posted_count = 0;

inline intptr_t SE_CDECL Callback(void*, int32_t opcode, int32_t, int32_t, void* ptr, float) {
    switch (opcode) {
        case DH_GET_SAMPLE_CLOCK: return static_cast<intptr_t>(clock);
        case DH_GET_PIN_COUNT: return pin_count;
        case DH_GET_PIN_BUFFER: return reinterpret_cast<intptr_t>(buffer);
        case DH_GET_BUFFER_BASE_CLOCK: return 0;
        case DH_IDLE: ++idle_calls; return 3;
        case DH_POST_EVENT:
            if (posted_count < 8) std::memcpy(&posted[posted_count++], ptr, sizeof(SEEvent));
            return 0;
        default: return 0;
    }
}

inline void Reset(int32_t pins) {
    clock = 0;
    pin_count = pins;
    idle_calls = 0;
    posted_count = 0;
    for (int k = 0; k < 64; ++k) buffer[k] = static_cast<float>(k);
}
}  // namespace flat

#endif  // TESTS_SUPPORT_FLAT_DSP_HOST_H
