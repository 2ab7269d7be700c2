// Memory the host lends to module code for a bounded time (the pin
// description record of one DSPOP_DESCRIBE_PIN, the event of one delivery,
// the text answered to GH_PIN_READ_TEXT, the pin buffers until the next open
// or close), on pages of its own that bite once it is retired: poisoned for
// AddressSanitizer, else protected with a fault handler that records the
// access (host/README.md, "Lent memory"). A block may also end at a
// protected page of its own (LendFenced), for reads and writes past its end.
#ifndef HOST_LENT_MEMORY_H
#define HOST_LENT_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// What a block was lent as, for the breach that names it. Texts are
// constants: a loan allocates nothing.
struct LentInfo {
    const char* what = "a block";  // "the pin description record of DSPOP_DESCRIBE_PIN index", ...
    int32_t number = 0;            // ... and the number that ends it (index, type, pin)
    const char* until = "";        // how its time ended, or ""
    uint64_t seq = 0;      // the lending call's seq
    int32_t opcode = 0;    // the lending call's opcode
    uint8_t half = 0;      // standin::Half of the lending call
    const void* owner = nullptr;  // the Host that lent it
    size_t fenced_bytes = 0;      // for a fence (LendFenced): the size of the block that ends where it begins
};

// An access to a retired block, as the fault handler saw it.
struct LentFault {
    uintptr_t address = 0;
    uintptr_t base = 0;  // the block's start
    bool write = false;
    LentInfo info;
};

namespace lent {

// A small block (up to a page) stays retired for at least the next
// kRingPages - kOpenedTogether loans (its page is opened again with the
// retired pages around it, kOpenedTogether at a time, as the ring comes
// round), a larger one (its own mapping) for the next kQuarantine large loans.
constexpr size_t kRingPages = 1024;
constexpr size_t kOpenedTogether = 32;
constexpr size_t kQuarantine = 64;

// True when retired blocks are poisoned for AddressSanitizer rather than
// protected (an access then ends the process with a report).
bool Poisoning();

// A block of at least `bytes` bytes, readable and writable, zeroed.
void* Lend(size_t bytes);
// A block of exactly `bytes` bytes, zeroed, that ends where a protected page
// (its fence) begins: a read or a write past its end is a fault recorded as
// for a retired block, with `fence` (fenced_bytes set to `bytes`) naming
// the fence. The fence is protected on every leg, also under
// AddressSanitizer, and stays so (the faulting instruction is let through)
// until the block is retired, which retires it as a large block. Without a
// free fence the block has none.
void* LendFenced(size_t bytes, LentInfo fence);
// "the pin description record of DSPOP_DESCRIBE_PIN index 3", with the end
// of its time when there is one.
std::string Describe(const LentInfo& info);

// From now on an access to the block is a fault at a known place.
void Retire(void* block, LentInfo info);
// Faults recorded since the last call, oldest first, for blocks lent by
// `owner` (the others stay for their own host). The blocks are protected again.
std::vector<LentFault> TakeFaults(const void* owner);
// True when some fault waits to be taken (a cheap test).
bool FaultsWaiting();

// The address of the SIGSEGV handler lent memory installed (it passes any
// other fault on to the handler that was there before), or null: for a
// program that checks its handlers are still its own (POSIX only).
const void* FaultHandler();

}  // namespace lent
}  // namespace standin

#endif  // HOST_LENT_MEMORY_H
