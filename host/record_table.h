// The lock-free table of live records: which half a record names, read by
// the host callback from any thread without a lock. Open addressing with a
// home slot per record; the writers (host/record_registry.h) hold the
// registry's mutex, and a reader that misses asks the registry.
#ifndef HOST_RECORD_TABLE_H
#define HOST_RECORD_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "host/this_thread.h"

namespace standin::detail {

// What an empty slot holds: a half that never takes the short path, so the
// short path needs no test for null.
struct NoHalf : HalfState {
    NoHalf() : HalfState(nullptr, Half::Unknown, nullptr) {}
};
extern SEHOST_INTERNAL NoHalf g_no_half;

struct Slot {
    std::atomic<const void*> key{nullptr};
    std::atomic<HalfState*> half{&g_no_half};
};
constexpr size_t kSlots = 1024;
extern SEHOST_INTERNAL Slot g_slots[kSlots];

// Records lie in heap objects at least as aligned as a slot: the address
// bits above that alignment are the home slot.
inline size_t Home(const void* record) {
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(record) / sizeof(Slot)) & (kSlots - 1);
}

// The half in the record's home slot, else g_no_half (a null record finds an
// empty slot, or another record): the slow path looks further.
inline HalfState* AtHome(const void* record) {
    const Slot& home = g_slots[Home(record)];
    return home.key.load(std::memory_order_acquire) == record ? home.half.load(std::memory_order_acquire)
                                                              : &g_no_half;
}

// g_no_half as null.
inline HalfState* Found(HalfState* half) { return half == &g_no_half ? nullptr : half; }

// The half of a record beyond its home slot; null when the table has none.
HalfState* TableFurther(const void* record);
// Writers, under the registry's mutex.
void TableInsert(const void* record, HalfState* half);
void TableErase(const void* record);

}  // namespace standin::detail

#endif  // HOST_RECORD_TABLE_H
