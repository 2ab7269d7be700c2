// The lock-free table of live records (host/record_table.h): the probes
// beyond the home slot and the writers.
#include "host/record_table.h"

namespace standin::detail {

NoHalf g_no_half;
Slot g_slots[kSlots];

HalfState* TableFurther(const void* record) {
    if (record == nullptr) return nullptr;
    size_t i = Home(record);
    for (size_t n = 0; n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
        const void* key = g_slots[i].key.load(std::memory_order_acquire);
        if (key == record) return Found(g_slots[i].half.load(std::memory_order_acquire));
        // An empty slot ends the search: TableInsert takes the first free slot from home on, and
        // TableErase closes the gap it makes.
        if (key == nullptr) return nullptr;
    }
    return nullptr;
}

void TableInsert(const void* record, HalfState* half) {
    size_t i = Home(record);
    for (size_t n = 0; n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
        if (g_slots[i].key.load(std::memory_order_relaxed) == nullptr) {
            // Half before key: a reader that sees the new key by its acquire load also sees the
            // half stored before it.
            g_slots[i].half.store(half, std::memory_order_release);
            g_slots[i].key.store(record, std::memory_order_release);
            return;
        }
    }
}

// Linear probing without tombstones: the entries after the erased one move
// back. A reader that misses meanwhile asks the registry.
void TableErase(const void* record) {
    size_t i = Home(record);
    size_t n = 0;
    for (; n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
        const void* key = g_slots[i].key.load(std::memory_order_relaxed);
        if (key == record) break;
        if (key == nullptr) return;
    }
    if (n == kSlots) return;
    // Between the two stores the slot pairs the old key with g_no_half, which Found turns into a
    // miss.
    g_slots[i].half.store(&g_no_half, std::memory_order_release);
    g_slots[i].key.store(nullptr, std::memory_order_release);
    size_t j = i;
    for (;;) {
        j = (j + 1) & (kSlots - 1);
        const void* key = g_slots[j].key.load(std::memory_order_relaxed);
        if (key == nullptr) return;
        const size_t k = Home(key);
        // An entry stays when its home k lies after the gap i and no further than its slot j,
        // counted round the end of the table. With i = 5 and j = 7, home 6 stays and home 5 moves;
        // with i = 1022 and j = 1, homes 1023, 0 and 1 stay and home 1022 moves.
        const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (stays) continue;
        g_slots[i].half.store(g_slots[j].half.load(std::memory_order_relaxed), std::memory_order_release);
        g_slots[i].key.store(key, std::memory_order_release);
        g_slots[j].half.store(&g_no_half, std::memory_order_release);
        g_slots[j].key.store(nullptr, std::memory_order_release);
        i = j;
    }
}

}  // namespace standin::detail
