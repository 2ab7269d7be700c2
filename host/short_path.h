// What the callback's short path reads besides the record table: the GUI
// half this thread drives (its record and cells, for the shortest path), the
// generation that ends such a memo, and what a pin write stores.
#ifndef HOST_SHORT_PATH_H
#define HOST_SHORT_PATH_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/this_thread.h"
#include "se_sdk2/se_float_bits.h"

namespace standin::detail {

#if !defined(_WIN32)
// The GUI half whose host call this thread made last, while its callbacks
// may take the short path: its record and its cells. Valid while its
// generation is the current one; anything that ends a short path (recording,
// a script, makeModule, a close, cells that move) starts a new generation.
struct NearGui {
    const void* record;
    uint32_t* cells;
    size_t count;
    uint32_t generation;
};
extern SEHOST_TLS NearGui t_near;
extern SEHOST_INTERNAL std::atomic<uint32_t> g_near_generation;
inline void NewGeneration() { g_near_generation.fetch_add(1, std::memory_order_relaxed); }
#else
inline void NewGeneration() {}
#endif

// What GH_PIN_WRITE stores: an integer arrives in value, a float in fvalue
// with value 0.
inline uint32_t CellValue(int32_t value, float fvalue) {
    return value != 0 ? static_cast<uint32_t>(value) : se::FloatBits(fvalue);
}

}  // namespace standin::detail

#endif  // HOST_SHORT_PATH_H
