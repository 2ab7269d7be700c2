// Lent memory (host/lent_memory.h): the ring of small pages, the large
// mappings, poisoning or protecting a retired block, and the fault handler
// that records an access to one.
#include "host/lent_memory.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "host/breach.h"
#include "host/hex.h"

#if defined(__SANITIZE_ADDRESS__)
#define SEHOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SEHOST_ASAN 1
#endif
#endif

#if defined(SEHOST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#endif

namespace standin {
namespace lent {

namespace {

enum State : uint8_t { kFree, kLent, kRetired, kOpened, kFence };

struct Region {
    std::atomic<uintptr_t> base{0};
    std::atomic<size_t> size{0};
    std::atomic<uint8_t> state{kFree};
    bool fence = false;  // a fence page (protected even under AddressSanitizer), not a retired block
    LentInfo info;  // written under g_mutex while the region is lent or retired
};

struct FaultRecord {
    std::atomic<uintptr_t> address{0};
    std::atomic<Region*> region{nullptr};
    std::atomic<bool> write{false};
    std::atomic<bool> ready{false};
};

constexpr size_t kMaxFaults = 256;
// Fences in use at once: the pin buffers of many halves with many pins.
constexpr size_t kMaxFences = 8192;

struct FencedBlock {
    uintptr_t mapping = 0;  // the pages: the block's, then its fence
    size_t size = 0;
    Region* fence = nullptr;
};

std::mutex g_mutex;
size_t g_page = 0;
uintptr_t g_ring = 0;  // kRingPages pages, one small block each
Region g_small[kRingPages];
size_t g_small_next = 0;
Region g_large[kQuarantine];  // retired large blocks
size_t g_large_next = 0;
FaultRecord g_faults[kMaxFaults];
std::atomic<size_t> g_fault_count{0};
size_t g_faults_taken = 0;
std::vector<LentFault> g_kept;  // taken faults of other hosts
std::unordered_map<uintptr_t, size_t> g_large_live;  // large blocks still lent, by base: their size
Region g_fences[kMaxFences];
size_t g_fence_next = 0;
std::unordered_map<uintptr_t, FencedBlock> g_fenced_live;  // fenced blocks still lent, by their start

// --- pages -----------------------------------------------------------------

void* MapPages(size_t bytes) {
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

void UnmapPages(uintptr_t base, size_t bytes) {
#if defined(SEHOST_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(base), bytes);
#endif
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(reinterpret_cast<void*>(base), 0, MEM_RELEASE);
#else
    munmap(reinterpret_cast<void*>(base), bytes);
#endif
}

// Protection itself, whatever the leg; safe in a signal handler.
void Protect(uintptr_t base, size_t bytes, bool access) {
#if defined(_WIN32)
    DWORD old;
    VirtualProtect(reinterpret_cast<void*>(base), bytes, access ? PAGE_READWRITE : PAGE_NOACCESS, &old);
#else
    mprotect(reinterpret_cast<void*>(base), bytes, access ? PROT_READ | PROT_WRITE : PROT_NONE);
#endif
}

// Safe in a signal handler.
void Open(uintptr_t base, size_t bytes, bool fence = false) {
    if (fence) return Protect(base, bytes, true);
#if defined(SEHOST_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(base), bytes);
#elif defined(_WIN32)
    DWORD old;
    VirtualProtect(reinterpret_cast<void*>(base), bytes, PAGE_READWRITE, &old);
#else
    mprotect(reinterpret_cast<void*>(base), bytes, PROT_READ | PROT_WRITE);
#endif
}

void Close(uintptr_t base, size_t bytes, bool fence = false) {
    if (fence) return Protect(base, bytes, false);
#if defined(SEHOST_ASAN)
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(base), bytes);
#elif defined(_WIN32)
    DWORD old;
    VirtualProtect(reinterpret_cast<void*>(base), bytes, PAGE_NOACCESS, &old);
#else
    mprotect(reinterpret_cast<void*>(base), bytes, PROT_NONE);
#endif
}

size_t PageSize() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// --- the fault handler ------------------------------------------------------

Region* RetiredAt(uintptr_t address) {
    if (g_ring != 0 && address >= g_ring && address < g_ring + kRingPages * g_page) {
        Region* r = &g_small[(address - g_ring) / g_page];
        return r->state.load(std::memory_order_acquire) == kRetired ? r : nullptr;
    }
    for (Region& r : g_large) {
        const uintptr_t base = r.base.load(std::memory_order_acquire);
        if (base != 0 && address >= base && address < base + r.size.load(std::memory_order_relaxed) &&
            r.state.load(std::memory_order_acquire) == kRetired)
            return &r;
    }
    for (Region& r : g_fences) {
        const uintptr_t base = r.base.load(std::memory_order_acquire);
        if (base != 0 && address >= base && address < base + r.size.load(std::memory_order_relaxed) &&
            r.state.load(std::memory_order_acquire) == kFence)
            return &r;
    }
    return nullptr;
}

// Opens the region for the faulting instruction and records the access.
[[maybe_unused]] bool Caught(uintptr_t address, bool write) {
    Region* r = RetiredAt(address);
    if (r == nullptr) return false;
    r->state.store(kOpened, std::memory_order_release);
    Open(r->base.load(std::memory_order_relaxed), r->size.load(std::memory_order_relaxed), r->fence);
    const size_t at = g_fault_count.fetch_add(1, std::memory_order_acq_rel);
    if (at < kMaxFaults) {
        FaultRecord& f = g_faults[at];
        f.address.store(address, std::memory_order_relaxed);
        f.region.store(r, std::memory_order_relaxed);
        f.write.store(write, std::memory_order_relaxed);
        f.ready.store(true, std::memory_order_release);
    }
    return true;
}

// The POSIX fault handler, once installed.
std::atomic<const void*> g_fault_handler{nullptr};

#if defined(SEHOST_ASAN)
// AddressSanitizer ends the process on the access; before it does, the host
// names what the address was lent as.
void NameReportAddress(const char*) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(__asan_get_report_address());
    Region* r = RetiredAt(address);
    if (r == nullptr) return;
    std::fprintf(stderr, "sehost: %s: address %s lies in %s (call seq %ju), lent only for that call; "
                         "the module used it afterwards\n",
                 BreachKindName(BreachKind::LentUse), Hex(address).c_str(), Describe(r->info).c_str(),
                 static_cast<uintmax_t>(r->info.seq));
}
#endif
#if defined(_WIN32)
LONG CALLBACK OnAccessViolation(EXCEPTION_POINTERS* e) {
    if (e->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
        e->ExceptionRecord->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t address = static_cast<uintptr_t>(e->ExceptionRecord->ExceptionInformation[1]);
    const bool write = e->ExceptionRecord->ExceptionInformation[0] == 1;
    return Caught(address, write) ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}
void InstallFaultHandler() { AddVectoredExceptionHandler(1, &OnAccessViolation); }
#else
struct sigaction g_previous;

void OnSegv(int sig, siginfo_t* info, void* context) {
    bool write = false;
#if defined(REG_ERR)
    write = (static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#endif
    if (Caught(reinterpret_cast<uintptr_t>(info->si_addr), write)) return;
    // Not a lent block: what was there before decides.
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(sig, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != nullptr) {
        g_previous.sa_handler(sig);
        return;
    }
    // The default action: the access faults again once the handler is gone.
    signal(sig, SIG_DFL);
}

void InstallFaultHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &OnSegv;
    // On the alternate stack where the program has one (sem-host's guard
    // sets one up): a stack overflow in module code still finds a stack to
    // run this handler and the one it passes the fault on to.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_previous);
    g_fault_handler.store(reinterpret_cast<const void*>(&OnSegv), std::memory_order_release);
}
#endif

// Under AddressSanitizer retired blocks are poisoned, but fences are
// protected there too: the fault handler serves them on every leg.
void InstallHandler() {
#if defined(SEHOST_ASAN)
    __asan_set_error_report_callback(&NameReportAddress);
#endif
    InstallFaultHandler();
}

void Setup() {
    if (g_page != 0) return;
    g_page = PageSize();
    g_ring = reinterpret_cast<uintptr_t>(MapPages(kRingPages * g_page));
    InstallHandler();
}

}  // namespace

std::string Describe(const LentInfo& info) {
    std::string text = std::string(info.what) + " " + std::to_string(info.number);
    if (*info.until) text += std::string(", ") + info.until;
    return text;
}

const void* FaultHandler() { return g_fault_handler.load(std::memory_order_acquire); }

bool Poisoning() {
#if defined(SEHOST_ASAN)
    return true;
#else
    return false;
#endif
}

// Opens the retired ring page at `slot` for its loan, and with it the
// retired pages that follow (up to kOpenedTogether in all, not past the
// ring's end), with one call to the system: those are free again, and the
// loans that come round to them next open nothing (one protection change
// per small loan, its retirement, where there were two). Each page is opened
// before it is called free: an access to it meanwhile finds an open page.
// Under g_mutex.
void OpenRetiredRun(size_t slot) {
    size_t end = slot + 1;
    while (end < kRingPages && end - slot < kOpenedTogether &&
           g_small[end].state.load(std::memory_order_acquire) == kRetired)
        ++end;
    Open(g_ring + slot * g_page, (end - slot) * g_page);
    for (size_t k = slot + 1; k < end; ++k) {
        uint8_t retired = kRetired;  // a page the fault handler opened meanwhile stays its own
        g_small[k].state.compare_exchange_strong(retired, kFree, std::memory_order_acq_rel);
    }
}

void* Lend(size_t bytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Setup();
    if (bytes == 0) bytes = 1;
    if (bytes <= g_page && g_ring != 0) {
        // The next page not lent now (a pin buffer may stay lent long).
        size_t slot = g_small_next;
        for (size_t n = 0; n < kRingPages && g_small[slot].state.load(std::memory_order_acquire) == kLent; ++n)
            slot = (slot + 1) % kRingPages;
        if (g_small[slot].state.load(std::memory_order_acquire) == kLent) return nullptr;  // all lent
        Region& r = g_small[slot];
        const uintptr_t base = g_ring + slot * g_page;
        g_small_next = (slot + 1) % kRingPages;
        const uint8_t was = r.state.load(std::memory_order_acquire);
        r.state.store(kLent, std::memory_order_release);
        r.base.store(base, std::memory_order_relaxed);
        r.size.store(g_page, std::memory_order_relaxed);
        if (was == kRetired) OpenRetiredRun(slot);
        std::memset(reinterpret_cast<void*>(base), 0, bytes);
        r.info = LentInfo{};
        return reinterpret_cast<void*>(base);
    }
    const size_t size = (bytes + g_page - 1) / g_page * g_page;
    void* block = MapPages(size);  // zeroed by the system
    if (block != nullptr) g_large_live[reinterpret_cast<uintptr_t>(block)] = size;
    return block;
}

void* LendFenced(size_t bytes, LentInfo fence) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Setup();
    if (bytes == 0) bytes = 1;
    const size_t block_pages = (bytes + g_page - 1) / g_page * g_page;
    const size_t size = block_pages + g_page;
    void* pages = MapPages(size);  // zeroed by the system
    if (pages == nullptr) return nullptr;
    const uintptr_t mapping = reinterpret_cast<uintptr_t>(pages);
    const uintptr_t start = mapping + block_pages - bytes;
    FencedBlock block;
    block.mapping = mapping;
    block.size = size;
    for (size_t n = 0; n < kMaxFences; ++n, g_fence_next = (g_fence_next + 1) % kMaxFences) {
        Region& r = g_fences[g_fence_next];
        if (r.state.load(std::memory_order_acquire) != kFree) continue;
        fence.fenced_bytes = bytes;
        r.info = std::move(fence);
        r.fence = true;
        r.size.store(g_page, std::memory_order_relaxed);
        r.base.store(mapping + block_pages, std::memory_order_release);
        Close(mapping + block_pages, g_page, true);
        r.state.store(kFence, std::memory_order_release);
        block.fence = &r;
        g_fence_next = (g_fence_next + 1) % kMaxFences;
        break;
    }
    g_fenced_live[start] = block;
    return reinterpret_cast<void*>(start);
}

void Retire(void* block, LentInfo info) {
    if (block == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    uintptr_t base = reinterpret_cast<uintptr_t>(block);
    auto fenced = g_fenced_live.find(base);
    if (fenced != g_fenced_live.end()) {
        // The fence ends with its block; the pages are retired as one large block.
        const FencedBlock b = fenced->second;
        g_fenced_live.erase(fenced);
        if (b.fence != nullptr) {
            Open(b.fence->base.load(std::memory_order_relaxed), g_page, true);
            b.fence->state.store(kFree, std::memory_order_release);
            b.fence->base.store(0, std::memory_order_release);
        }
        base = b.mapping;
        g_large_live[base] = b.size;
    }
    if (g_ring != 0 && base >= g_ring && base < g_ring + kRingPages * g_page) {
        Region& r = g_small[(base - g_ring) / g_page];
        r.info = std::move(info);
        Close(base, g_page);
        r.state.store(kRetired, std::memory_order_release);
        return;
    }
    // A large block: its own mapping.
    auto live = g_large_live.find(base);
    if (live == g_large_live.end()) return;  // not lent here
    const size_t size = live->second;
    g_large_live.erase(live);
    Region& q = g_large[g_large_next];
    g_large_next = (g_large_next + 1) % kQuarantine;
    const uintptr_t old = q.base.load(std::memory_order_relaxed);
    if (old != 0) {
        q.state.store(kFree, std::memory_order_release);
        q.base.store(0, std::memory_order_release);
        UnmapPages(old, q.size.load(std::memory_order_relaxed));
    }
    q.info = std::move(info);
    q.size.store(size, std::memory_order_relaxed);
    q.base.store(base, std::memory_order_release);
    Close(base, size);
    q.state.store(kRetired, std::memory_order_release);
}

bool FaultsWaiting() { return g_fault_count.load(std::memory_order_acquire) != g_faults_taken; }

std::vector<LentFault> TakeFaults(const void* owner) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t count = std::min(g_fault_count.load(std::memory_order_acquire), kMaxFaults);
    for (; g_faults_taken < count; ++g_faults_taken) {
        FaultRecord& f = g_faults[g_faults_taken];
        if (!f.ready.load(std::memory_order_acquire)) break;
        Region* r = f.region.load(std::memory_order_relaxed);
        LentFault fault;
        fault.address = f.address.load(std::memory_order_relaxed);
        fault.base = r->base.load(std::memory_order_relaxed);
        fault.write = f.write.load(std::memory_order_relaxed);
        fault.info = r->info;
        if (r->state.load(std::memory_order_acquire) == kOpened) {
            Close(fault.base, r->size.load(std::memory_order_relaxed), r->fence);
            r->state.store(r->fence ? kFence : kRetired, std::memory_order_release);
        }
        g_kept.push_back(std::move(fault));
    }
    if (g_faults_taken == kMaxFaults) {  // the table is full and taken: start it again
        for (FaultRecord& f : g_faults) f.ready.store(false, std::memory_order_relaxed);
        g_faults_taken = 0;
        g_fault_count.store(0, std::memory_order_release);
    }
    std::vector<LentFault> mine;
    std::vector<LentFault> others;
    for (LentFault& f : g_kept) (f.info.owner == owner ? mine : others).push_back(std::move(f));
    g_kept = std::move(others);
    return mine;
}

}  // namespace lent
}  // namespace standin
