// A 64-bit counter that one thread steps and other threads may read.
#ifndef HOST_WORD_COUNTER_H
#define HOST_WORD_COUNTER_H

#include <atomic>
#include <cstdint>

#if defined(__i386__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace standin::detail {

// Adds one to `counter` (written by the calling thread only) and answers the
// value it had. Both accesses are single 64-bit ones, as a relaxed atomic
// load and store are; on 32-bit x86 the sum is made in an SSE register,
// where the compiler's own code for the atomic's load and store makes it
// in two 32-bit halves through the stack and then reads them back as one
// word, a load the processor cannot take from the two stores (a stall of
// about a dozen cycles, paid per call into the module).
inline uint64_t StepCounter(std::atomic<uint64_t>& counter) {
#if defined(__i386__) && defined(__SSE2__)
    static_assert(sizeof(counter) == 8 && alignof(std::atomic<uint64_t>) == 8, "one aligned 64-bit word");
    __m128i* word = reinterpret_cast<__m128i*>(&counter);
    const __m128i old = _mm_loadl_epi64(word);
    _mm_storel_epi64(word, _mm_add_epi64(old, _mm_cvtsi32_si128(1)));
    const uint32_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(old));
    const uint32_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_epi64(old, 32)));
    return static_cast<uint64_t>(high) << 32 | low;
#else
    const uint64_t value = counter.load(std::memory_order_relaxed);
    counter.store(value + 1, std::memory_order_relaxed);
    return value;
#endif
}

}  // namespace standin::detail

#endif  // HOST_WORD_COUNTER_H
