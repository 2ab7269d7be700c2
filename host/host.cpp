/*
 * Drives a module through its factory, DSP and GUI entries, answers the callbacks it makes, and
 * records calls and breaches of the contract. A host call takes a sequence number, opens a log
 * entry with Begin, runs the module inside a Frame and finishes with End. A callback arrives at
 * the static Callback, which finds the half by its record and answers at once on a short path, or
 * goes on to SlowCallback and from there to Answer or AnswerBreach. The record tables are shared
 * by the process under g_registry_mutex; log, breaches and loans belong to one Host, and other
 * threads reach it through its pending list.
 */
#include "host/host.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "se_sdk2/se_float_bits.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sehost {

namespace {

// ---------------------------------------------------------------------------
// Threads

#if defined(_WIN32)
uintptr_t ThisThread() { return static_cast<uintptr_t>(GetCurrentThreadId()); }
#define SEHOST_TLS thread_local
#else
// The host library is linked into programs, never loaded: the cheapest model.
#define SEHOST_TLS thread_local __attribute__((tls_model("initial-exec")))
// The thread pointer: one instruction, and unique among live threads.
inline uintptr_t ThisThread() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }
#endif

// ---------------------------------------------------------------------------
// Which live half a record names. The static callback reads a fixed
// open-addressed table of atomics without a lock, from any thread; writers
// (makeModule, close) take g_registry_mutex and also keep the maps below,
// which answer for sure when the table misses (a writer may be moving an
// entry, or the table may be full).

// What an empty slot holds: a half that never takes the short path, so the
// short path needs no test for null.
struct NoHalf : HalfState {
    // Host and record are null here, so a pointer to this object must go through Found before its
    // host_ is used.
    NoHalf() : HalfState(nullptr, Half::Unknown, nullptr) {}
};
NoHalf g_no_half;

// The key says whether half may be believed: writers store half first on insertion, and readers
// load key first.
struct Slot {
    std::atomic<const void*> key{nullptr};
    std::atomic<HalfState*> half{&g_no_half};
};
// Must stay a power of two, since slot numbers wrap with a mask of kSlots - 1.
constexpr size_t kSlots = 1024;
Slot g_slots[kSlots];

// Records lie in heap objects at least as aligned as a slot: the address
// bits above that alignment are the home slot.
size_t Home(const void* record) {
    // With 16-byte slots, records at 0x1230 and 0x5230 both give slot 0x123; the one inserted
    // second goes to the next free slot.
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(record) / sizeof(Slot)) & (kSlots - 1);
}

HalfState* Found(HalfState* half) { return half == &g_no_half ? nullptr : half; }

#if !defined(_WIN32)
// The GUI half whose host call this thread made last, while its callbacks
// may take the short path: its record and its cells. Valid while its
// generation is the current one; anything that ends a short path (recording,
// a script, makeModule, a close, cells that move) starts a new generation.
struct NearGui {
    const void* record;
    // Points into the half's own cell storage, so it dangles once that storage moves. The
    // generation test has to come before it is used.
    uint32_t* cells;
    size_t count;
    uint32_t generation;
};
// Starts with a key no module record has and generation 0, so neither a null record nor the first
// generation, 1, matches a fresh thread.
SEHOST_TLS NearGui t_near{&g_no_half, nullptr, 0, 0};
std::atomic<uint32_t> g_near_generation{1};
// The counter is shared by the process: ending the short path of one half also ends the shortcut
// of other threads, which get it back at their next Drive.
inline void NewGeneration() { g_near_generation.fetch_add(1, std::memory_order_relaxed); }
#else
inline void NewGeneration() {}
#endif

// Beyond the home slot.
HalfState* CachedFurther(const void* record) {
    // An empty slot has a null key, so a null record would otherwise match the first empty slot it
    // met.
    if (record == nullptr) return nullptr;
    size_t i = Home(record);
    for (size_t n = 0; n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
        const void* key = g_slots[i].key.load(std::memory_order_acquire);
        if (key == record) return Found(g_slots[i].half.load(std::memory_order_acquire));
        // Insertion fills the first free slot from home onwards, and erasing closes gaps, so an
        // empty slot ends the search.
        if (key == nullptr) return nullptr;
    }
    return nullptr;
}

// The half in the record's home slot, else g_no_half (a null record finds an
// empty slot, or another record): the slow path looks further.
inline HalfState* AtHome(const void* record) {
    const Slot& home = g_slots[Home(record)];
    return home.key.load(std::memory_order_acquire) == record ? home.half.load(std::memory_order_acquire)
                                                              : &g_no_half;
}

// The caller holds g_registry_mutex, which is why relaxed loads are enough here. With a full table
// nothing is stored, and the record is then found through Live().
void CacheInsert(const void* record, HalfState* half) {
    size_t i = Home(record);
    for (size_t n = 0; n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
        if (g_slots[i].key.load(std::memory_order_relaxed) == nullptr) {
            // The half goes in before the key. A reader that sees the key through its acquire load
            // therefore also sees the half that belongs to it.
            g_slots[i].half.store(half, std::memory_order_release);
            g_slots[i].key.store(record, std::memory_order_release);
            return;
        }
    }
}

// Linear probing without tombstones: the entries after the erased one move
// back. A reader that misses meanwhile asks the maps.
void CacheErase(const void* record) {
    size_t i = Home(record);
    size_t n = 0;
    for (; n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
        const void* key = g_slots[i].key.load(std::memory_order_relaxed);
        if (key == record) break;
        // The record was not in the table, as happens when the table was full at its insertion.
        if (key == nullptr) return;
    }
    if (n == kSlots) return;
    g_slots[i].half.store(&g_no_half, std::memory_order_release);
    g_slots[i].key.store(nullptr, std::memory_order_release);
    size_t j = i;
    for (;;) {
        j = (j + 1) & (kSlots - 1);
        const void* key = g_slots[j].key.load(std::memory_order_relaxed);
        if (key == nullptr) return;
        const size_t k = Home(key);
        // An entry may stay if its home k lies after the hole i and not after its own slot j,
        // counted round the table. With i = 5 and j = 7, home 6 stays and home 4 moves back to 5.
        // With i = 1022 and j = 1, home 1023 stays and home 1000 moves.
        const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (stays) continue;
        // The entry is written into the hole before its old slot is emptied. That slot then
        // becomes the new hole, and the scan goes on until it meets an empty slot.
        g_slots[i].half.store(g_slots[j].half.load(std::memory_order_relaxed), std::memory_order_release);
        g_slots[i].key.store(key, std::memory_order_release);
        g_slots[j].half.store(&g_no_half, std::memory_order_release);
        g_slots[j].key.store(nullptr, std::memory_order_release);
        i = j;
    }
}

// Remembers a record after its close, so that a late callback can be reported as coming from a
// closed half and not merely with an unknown address.
struct Closed {
    const void* record;
    Host* host;
    Half half;
    uint64_t seq;
};

// Guards Live(), Hosts(), ClosedRecords() and the writes to g_slots. It is not recursive, so it
// must not be held while calling module code, hooks or functions that lock it again.
std::mutex g_registry_mutex;
// A static inside the function is built at first use, so a Host made during static initialisation
// finds the map ready.
std::unordered_map<const void*, HalfState*>& Live() {
    static std::unordered_map<const void*, HalfState*> live;
    return live;
}
std::vector<Host*>& Hosts() {  // live hosts, oldest first
    static std::vector<Host*> hosts;
    return hosts;
}
std::vector<Closed>& ClosedRecords() {  // the latest kClosedKept, oldest first
    static std::vector<Closed> closed;
    return closed;
}
// Bounds the list for a process that makes and closes many halves; the oldest entry is given up
// first.
constexpr size_t kClosedKept = 256;

// Both hooks may be empty, so their uses test them. A host hook also closes the short path, which
// would otherwise answer without reporting the border.
BorderObserver g_border;

// Pairs entering with leaving, so the early returns of the callback paths report both sides.
struct InHost {
    InHost() {
        if (g_border.host) g_border.host(true);
    }
    ~InHost() {
        if (g_border.host) g_border.host(false);
    }
};

// What GH_PIN_WRITE stores: an integer arrives in value, a float in fvalue
// with value 0.
inline uint32_t CellValue(int32_t value, float fvalue) {
    // Value 0 with fvalue 1.0 stores 0x3F800000. An integer 0 comes out right as long as fvalue is
    // 0.0 as well, whose bits are 0.
    return value != 0 ? static_cast<uint32_t>(value) : se::FloatBits(fvalue);
}

// The # flag adds "0x" to nonzero values; zero prints as plain "0".
std::string Hex(uintptr_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%#" PRIxPTR, v);
    return buf;
}

const char* HalfWord(Half half) {
    switch (half) {
        case Half::Dsp: return "DSP half";
        case Half::Gui: return "GUI half";
        case Half::Factory: return "factory";
        default: return "no half";
    }
}

const char* TypeName(int32_t type) { return type == MT_DSP ? "MT_DSP" : type == MT_GUI ? "MT_GUI" : "?"; }

Call MakeCall(uint64_t seq, Direction direction, Half half, Entry entry, const void* record, int32_t opcode,
              int32_t index, int32_t value, intptr_t ptr, float fvalue) {
    Call call;
    call.seq = seq;
    call.direction = direction;
    call.half = half;
    call.entry = entry;
    call.record = record;
    call.opcode = opcode;
    call.index = index;
    call.value = value;
    call.ptr = ptr;
    call.fvalue = fvalue;
    return call;
}

// The largest size_t serves as "no entry"; Logged answers null for it, so End needs no flag of its
// own.
constexpr size_t kNotLogged = static_cast<size_t>(-1);

}  // namespace

// The short path is decided in Drive, so a live half takes notice of a new observer at its next
// host call or UpdateQuiet.
void SetBorderObserver(const BorderObserver& observer) { g_border = observer; }

// ---------------------------------------------------------------------------
// A host call running: the innermost one on this thread tells a callback
// that names no half where it came from.

namespace {
// Lets a callback with an unknown record find the host it came from, since such a record leads to
// none.
SEHOST_TLS Host* t_host = nullptr;  // the host of the innermost host call on this thread
}  // namespace

// Lives on the stack for the length of one call into the module. Frames link through outer, so a
// host call made from inside a callback gives its caller's state back when it ends.
struct Host::Frame {
    // The initialisers read innermost_ and t_host before the body replaces them. An outermost call
    // marks its loans from 0, so it also ends those left from the time before it.
    Frame(Host* host, HalfState* half, Half kind, Entry entry, uint64_t seq)
        : host(host), half(half), kind(kind), entry(entry), seq(seq), outer(host->innermost_),
          outer_host(t_host), loan_mark(host->innermost_ ? host->loans_.size() : 0) {
        host->innermost_ = this;
        t_host = host;
        // The thread that makes the call becomes the half's driver. Factory calls have no half yet
        // and pass null.
        if (half) host->Drive(half, ThisThread());
        // Reported last on the way in and first on the way out, so the host's own bookkeeping
        // falls outside the module's stretch.
        if (g_border.module) g_border.module(true);
    }
    ~Frame() {
        if (g_border.module) g_border.module(false);
        host->innermost_ = outer;
        t_host = outer_host;
        // What was lent during this call ends with it, while loans of an outer call lie below the
        // mark and live on.
        host->RetireLent(this);
        // Faults and breaches from other threads are gathered here, on the thread that made the
        // call, because breaches_ has no lock.
        if (lent::FaultsWaiting()) host->TakeLentFaults();
        if (host->has_pending_.load(std::memory_order_acquire)) host->TakePending();
    }
    Host* host;
    HalfState* half;
    Half kind;
    Entry entry;
    uint64_t seq;
    Frame* outer;
    Host* outer_host;
    size_t loan_mark;
};

// What MakeModule needs to judge a callback afterwards. The log entry is kept as a position, since
// a pointer would dangle when the log grows or is cut.
struct Host::PendingMake {
    uint64_t seq;
    const void* record;
    int32_t opcode;
    size_t position;
};

// ---------------------------------------------------------------------------
// Host

Host::Host(ModuleApi api) : api_(api) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    // Lets SlowCallback find a host for a breach from a thread on which no host call runs.
    Hosts().push_back(this);
}

// The halves are closed before the registry lock is taken, because Close ends in Forget, which
// takes the same lock. Halves that were closed earlier are skipped, as their records are gone.
Host::~Host() {
    for (auto& half : halves_) {
        if (half->closed_) continue;
        if (half->kind_ == Half::Dsp) static_cast<DspHalf*>(half.get())->Close();
        else static_cast<GuiHalf*>(half.get())->Close();
    }
    for (Loan& loan : loans_) lent::Retire(loan.block, std::move(loan.info));
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto& hosts = Hosts();
    hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
    auto& closed = ClosedRecords();
    // These entries hold a pointer to this host, which SlowCallback would otherwise follow after
    // its end.
    closed.erase(std::remove_if(closed.begin(), closed.end(), [this](const Closed& c) { return c.host == this; }),
                 closed.end());
}

// Sets which thread may call back for this half and whether it may use the short path. Called at
// each host call to a half, at its making, and when quiet_ is worked out anew.
void Host::Drive(HalfState* half, uintptr_t thread) {
    half->driver_.store(thread, std::memory_order_relaxed);
    const bool short_path = quiet_ && !on_callback && g_border.host == nullptr;
    if (half->short_path_.load(std::memory_order_relaxed) != 0 && !short_path) NewGeneration();
    // Holds the thread itself and not a flag, so Callback checks with one comparison both that the
    // path is open and that the right thread is calling. Zero means closed.
    half->short_path_.store(short_path ? thread : 0, std::memory_order_relaxed);
    if (half->kind_ != Half::Gui) return;
    auto* gui = static_cast<GuiHalf*>(half);
    // Must run before t_near copies the pointer and count below, or the shortcut could hold
    // outdated ones.
    gui->ViewCells();
#if !defined(_WIN32)
    // UpdateQuiet passes the stored driver, which may be another thread; t_near of that thread
    // cannot be set from here.
    if (short_path && thread == ThisThread())
        t_near = NearGui{half->record_address_, gui->cell_data_, gui->cell_count_,
                         g_near_generation.load(std::memory_order_relaxed)};
#endif
}

// Must follow a change of recording_ or making_. The open halves are driven again with the driver
// they have, so their short paths open or close without changing threads.
void Host::UpdateQuiet() {
    quiet_ = !recording_ && making_ == 0;
    for (auto& half : halves_)
        if (!half->closed_) Drive(half.get(), half->driver_.load(std::memory_order_relaxed));
}

void Host::set_recording(bool on) {
    recording_ = on;
    UpdateQuiet();
}

// Moving the base on keeps old positions from matching new entries. After ten entries are cleared
// the next one is at 10, so an End for position 7 finds nothing.
void Host::ClearLog() {
    log_base_ += log_.size();
    log_.clear();
}

// Returns a position counted from the start of the log's life, not an index into log_. The on_log
// hook sees the entry here without an answer, and again from End with it.
size_t Host::Begin(Direction direction, Half half, Entry entry, const void* record, int32_t opcode, int32_t index,
                   int32_t value, intptr_t ptr, float fvalue, uint64_t seq, const BreachKind* breach) {
    if (!recording_) return kNotLogged;
    // Drops half the log at once, so the cost of moving entries does not come with each call. With
    // a limit of 1000, 500 go and the base rises by 500, so the next position is still 1000.
    if (log_.size() >= log_limit_) {
        const size_t drop = log_.size() / 2;
        log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(drop));
        log_base_ += drop;
    }
    log_.push_back(MakeCall(seq, direction, half, entry, record, opcode, index, value, ptr, fvalue));
    if (breach != nullptr) {
        log_.back().breach = true;
        log_.back().breach_kind = *breach;
    }
    if (on_log) on_log(log_.back());
    return log_base_ + log_.size() - 1;
}

// The pointer is good until log_ next changes; code that runs the module in between must keep the
// position instead.
Call* Host::Logged(size_t position) {
    if (position == kNotLogged || position < log_base_ || position - log_base_ >= log_.size()) return nullptr;
    return &log_[position - log_base_];
}

void Host::End(size_t position, intptr_t answer) {
    Call* call = Logged(position);
    if (call == nullptr) return;  // not recorded, or dropped or cleared meanwhile
    call->answer = answer;
    call->returned = true;
    if (on_log) on_log(*call);
}

// For the thread that drives the host, as nothing is locked. Past kBreachLimit a breach is counted
// but neither stored nor passed to on_breach.
void Host::Keep(Breach breach) {
    if (breaches_.size() >= kBreachLimit) {
        ++breaches_dropped_;
        return;
    }
    breaches_.push_back(std::move(breach));
    if (on_breach) on_breach(breaches_.back());
}

// Puts the breach in a locked list and leaves on_breach to the driving thread, which passes it on
// when its frame ends or breaches() is asked.
void Host::KeepFromAnyThread(Breach breach) {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    if (pending_.size() < kBreachLimit) pending_.push_back(std::move(breach));
    has_pending_.store(true, std::memory_order_release);
}

void Host::TakePending() const {
    std::vector<Breach> taken;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        // The list is swapped out under the lock and kept after it is released, so a hook run by
        // Keep can take its time while other threads add more.
        taken.swap(pending_);
        has_pending_.store(false, std::memory_order_release);
    }
    for (Breach& b : taken) const_cast<Host*>(this)->Keep(std::move(b));
}

// Brings in what is waiting before it answers. The reference is to the live list, which later
// calls may extend.
const std::vector<Breach>& Host::breaches() const {
    if (has_pending_.load(std::memory_order_acquire)) TakePending();
    if (lent::FaultsWaiting()) const_cast<Host*>(this)->TakeLentFaults();
    return breaches_;
}

void Host::ClearBreaches() {
    // Takes in the waiting breaches first, so that they are cleared too and do not turn up after
    // the clearing.
    breaches();
    breaches_.clear();
    breaches_dropped_ = 0;
}

void* Host::LendForCall(size_t bytes, const char* what, int32_t number, int32_t opcode, Half half, uint64_t seq) {
    if (innermost_ == nullptr) {  // no call running: what was lent before has ended
        for (Loan& loan : loans_) lent::Retire(loan.block, std::move(loan.info));
        loans_.clear();
    }
    void* block = lent::Lend(bytes);
    // The caller must have a substitute ready for null, as the GUI half does when it answers a
    // text.
    if (block == nullptr) return nullptr;
    LentInfo info;
    info.what = what;
    info.number = number;
    info.seq = seq;
    info.opcode = opcode;
    info.half = static_cast<uint8_t>(half);
    info.owner = this;
    // Added at the end, so loans_ is a stack that runs alongside the frames; loan_mark depends on
    // this order.
    loans_.push_back(Loan{block, std::move(info)});
    return block;
}

// If the outer call has lent two blocks, this frame's mark is 2; a third block lent inside it is
// retired here and the first two stay.
void Host::RetireLent(Frame* frame) {
    while (loans_.size() > frame->loan_mark) {
        Loan& loan = loans_.back();
        lent::Retire(loan.block, std::move(loan.info));
        loans_.pop_back();
    }
}

void Host::TakeLentFaults() {
    const Frame* at = innermost_;
    for (LentFault& f : lent::TakeFaults(this)) {
        Breach b;
        b.kind = BreachKind::LentUse;
        b.half = static_cast<Half>(f.info.half);
        b.opcode = f.info.opcode;
        b.record = f.address;
        // With a host call running, the fault is given that call's number, otherwise the number
        // the next call will get.
        b.seq = at ? at->seq : next_seq_.load(std::memory_order_relaxed);
        // The byte is counted from the start of the lent block: address 0x1008 in a block at
        // 0x1000 is byte 8.
        b.detail = std::string(f.write ? "a write of " : "a read of ") + Hex(f.address) + " (byte " +
                   std::to_string(f.address - f.base) + " of " + lent::Describe(f.info) + ", lent by call seq " +
                   std::to_string(f.info.seq) + ") after that call had returned";
        Keep(std::move(b));
    }
}

int32_t Host::GetModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor) {
    const uint64_t seq = NextSeq();
    const size_t at = Begin(Direction::HostToModule, Half::Factory, Entry::GetModuleProperties, nullptr, 0,
                            moduleIndex, 0, reinterpret_cast<intptr_t>(descriptor), 0.0f, seq);
    int32_t answer;
    {
        // The frame carries no half, but a callback made now still finds this host through t_host
        // and is charged to the factory.
        Frame frame(this, nullptr, Half::Factory, Entry::GetModuleProperties, seq);
        answer = api_.getModuleProperties(moduleIndex, descriptor);
    }
    End(at, answer);
    return answer;
}

void* Host::MakeModule(int32_t moduleIndex, int32_t type, intptr_t hostValue) {
    const uint64_t seq = NextSeq();
    const Half kind = type == MT_DSP ? Half::Dsp : type == MT_GUI ? Half::Gui : Half::Factory;
    const size_t at = Begin(Direction::HostToModule, Half::Factory, Entry::MakeModule, nullptr, type, moduleIndex,
                            0, hostValue, 0.0f, seq);
    const size_t pending_from = pending_make_.size();
    ++making_;
    // Closes the short paths of live halves while the constructor runs; otherwise a callback with
    // one of their records would be answered without being noticed.
    UpdateQuiet();
    void* record;
    {
        // The kind is given although no half exists yet, so that a breach from inside can be
        // charged to the half being made.
        Frame frame(this, nullptr, kind, Entry::MakeModule, seq);
        record = api_.makeModule(moduleIndex, type, &Host::Callback, hostValue);
    }
    --making_;
    UpdateQuiet();
    End(at, reinterpret_cast<intptr_t>(record));
    // The callbacks made before the record was known: now it is.
    for (size_t k = pending_from; k < pending_make_.size(); ++k) {
        const PendingMake p = pending_make_[k];
        // A null result matches no callback, not even one that came with a null record.
        const bool own = record != nullptr && p.record == record;
        if (Call* call = Logged(p.position); call && own) call->half = kind;
        Breach b;
        b.kind = BreachKind::DuringMake;
        // If makeModule returned null no half came into being, so the breach is charged to
        // Unknown.
        b.half = own || record != nullptr ? kind : Half::Unknown;
        b.opcode = p.opcode;
        b.record = reinterpret_cast<uintptr_t>(p.record);
        b.seq = p.seq;
        const std::string call_name = std::string("makeModule(") + std::to_string(moduleIndex) + ", " +
                                      TypeName(type) + ")";
        if (own)
            b.detail = "a callback from inside " + call_name + ", with the record it then returned (" +
                       Hex(b.record) + "): a half calls nothing of the host before makeModule has returned";
        else
            b.detail = "a callback from inside " + call_name + " with " +
                       (p.record ? "record " + Hex(b.record) : std::string("a null record")) + ", which is not " +
                       (record ? "the record it returned (" + Hex(reinterpret_cast<uintptr_t>(record)) + ")"
                               : std::string("a record: it returned null"));
        Keep(b);
        // The same breach is kept again under a second kind, with its seq and text unchanged.
        if (!own) {
            b.kind = p.record == nullptr ? BreachKind::NullRecord : BreachKind::ForeignRecord;
            Keep(b);
        }
    }
    pending_make_.resize(pending_from);
    return record;
}

// Makes module index 0 and wraps its record. When the module returns null, nothing is registered
// and the caller gets null.
DspHalf* Host::MakeDsp(intptr_t hostValue) {
    auto* record = static_cast<SEModuleRecord*>(MakeModule(0, MT_DSP, hostValue));
    if (record == nullptr) return nullptr;
    std::unique_ptr<DspHalf> half(new DspHalf(this, record));
    DspHalf* raw = half.get();
    // Comes before the registration, so another thread that finds the half already has a driver to
    // be compared with.
    Drive(raw, ThisThread());
    // The host owns the half from here on. Closing marks it but leaves it in halves_, so the raw
    // pointer lasts as long as the host.
    halves_.push_back(std::move(half));
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto& closed = ClosedRecords();  // the address is a live record again
    closed.erase(std::remove_if(closed.begin(), closed.end(), [&](const Closed& c) { return c.record == record; }),
                 closed.end());
    // The map and the table change under one lock, so a callback that misses the table finds the
    // record in the map.
    Live()[record] = raw;
    CacheInsert(record, raw);
    return raw;
}

// Takes the same steps as MakeDsp. If the short path is open, Drive also sets this thread's pin
// shortcut for the new half.
GuiHalf* Host::MakeGui(intptr_t hostValue) {
    auto* record = static_cast<SEGUIRecord*>(MakeModule(0, MT_GUI, hostValue));
    if (record == nullptr) return nullptr;
    std::unique_ptr<GuiHalf> half(new GuiHalf(this, record));
    GuiHalf* raw = half.get();
    Drive(raw, ThisThread());
    halves_.push_back(std::move(half));
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto& closed = ClosedRecords();
    // Entries are matched by address alone, since the memory may earlier have held a record of the
    // other kind.
    closed.erase(std::remove_if(closed.begin(), closed.end(), [&](const Closed& c) { return c.record == record; }),
                 closed.end());
    Live()[record] = raw;
    CacheInsert(record, raw);
    return raw;
}

// The shortcuts are shut before the tables change, so that a callback arriving after the close
// takes the slow path and is recognised as late. The half object itself stays in halves_.
void Host::Forget(HalfState* half) {
    NewGeneration();
    half->short_path_.store(0, std::memory_order_relaxed);
    const uint64_t seq = next_seq_.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    CacheErase(half->record_address_);
    Live().erase(half->record_address_);
    auto& closed = ClosedRecords();
    if (closed.size() >= kClosedKept) closed.erase(closed.begin());
    closed.push_back(Closed{half->record_address_, this, half->kind_, seq});
}

// ---------------------------------------------------------------------------
// The callback

intptr_t SE_CDECL Host::Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float fvalue) {
#if !defined(_WIN32)
    // The shortest path: pin reads and writes of the GUI half this thread drives.
    const NearGui& near = t_near;
    // Both tests are needed: the record picks the half, and the generation tells that its cells
    // have not moved and the short path has not been closed since.
    if (__builtin_expect(record == near.record && near.generation == g_near_generation.load(std::memory_order_relaxed),
                         1)) {
        // The cast turns a negative index into a huge one, -1 into 4294967295, so one comparison
        // with the count covers both ends.
        const size_t at = static_cast<uint32_t>(index);
        if (opcode == GH_PIN_READ) {
            // Copies the raw 32 bits, so float and integer pins are read the same way. An index
            // out of range leaves the caller's memory as it was and still answers 0.
            if (at < near.count && ptr != nullptr) std::memcpy(ptr, &near.cells[at], 4);
            return 0;
        }
        if (opcode == GH_PIN_WRITE) {
            if (at < near.count) near.cells[at] = CellValue(value, fvalue);
            return 0;
        }
    }
#endif
    // Reached by DSP callbacks, by other GUI opcodes and by a GUI half that is not the one this
    // thread called last.
    HalfState* half = AtHome(record);
    // The short path: a live half, its own thread, nothing records, no
    // script, nobody watches the border. Pin reads and writes are answered
    // right here.
    if (__builtin_expect(half->short_path_.load(std::memory_order_relaxed) == ThisThread(), 1)) {
        if (half->kind_ == Half::Gui) {
            auto* gui = static_cast<GuiHalf*>(half);
            const size_t at = static_cast<uint32_t>(index);
            if (opcode == GH_PIN_READ) {
                if (at < gui->cell_count_ && ptr != nullptr) std::memcpy(ptr, &gui->cell_data_[at], 4);
                return 0;
            }
            if (opcode == GH_PIN_WRITE) {
                if (at < gui->cell_count_) gui->cell_data_[at] = CellValue(value, fvalue);
                return 0;
            }
            // The short path takes no sequence number, so 0 is passed in its place.
            return gui->Answer(opcode, index, value, ptr, fvalue, 0);
        }
        return static_cast<DspHalf*>(half)->Answer(opcode, index, value, ptr, 0);
    }
    return SlowCallback(half, record, opcode, index, value, ptr, fvalue);
}

intptr_t Host::SlowCallback(HalfState* half, void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                            float fvalue) {
    half = Found(half);
    // Probes past the home slot, without the lock, for records that were displaced by a collision.
    if (half == nullptr) half = CachedFurther(record);
    if (half == nullptr && record != nullptr) {  // the table may have missed: the maps know
        // The lock covers the lookup alone and is released before Answer, where a script may make
        // or close halves and lock it again.
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        auto it = Live().find(record);
        if (it != Live().end()) half = it->second;
    }
    const uintptr_t me = ThisThread();
    if (half != nullptr) {
        const uintptr_t driver = half->driver_.load(std::memory_order_relaxed);
        // The half's own host answers, which need not be the one whose call runs on this thread.
        if (driver == me) return half->host_->Answer(half, record, opcode, index, value, ptr, fvalue);
        InHost in_host;
        Breach b;
        b.kind = BreachKind::WrongThread;
        b.half = half->kind_;
        b.opcode = opcode;
        b.record = reinterpret_cast<uintptr_t>(record);
        // The number is read and not taken, so a call from a stray thread does not shift the
        // numbering of the driving thread.
        b.seq = half->host_->next_seq_.load(std::memory_order_relaxed);
        b.detail = std::string("a callback (opcode ") + std::to_string(opcode) + ") with the record of the " +
                   HalfWord(half->kind_) + " from thread " + Hex(me) + ", while the half is driven from thread " +
                   Hex(driver) + "; answered 0 and not logged (seq is the driving thread's next call)";
        half->host_->KeepFromAnyThread(std::move(b));
        return 0;
    }
    Host* host = t_host;
    // The record is unknown, but a host call is running on this thread, so the breach can be
    // logged and tied to that call.
    if (host != nullptr && host->innermost_ != nullptr)
        return host->AnswerBreach(host->innermost_, record, opcode, index, value, ptr, fvalue);
    // No host call runs on this thread: a thread of the module's own. The
    // breach goes to the latest host, kept at its next call.
    InHost in_host;
    Breach b;
    b.opcode = opcode;
    b.record = reinterpret_cast<uintptr_t>(record);
    b.kind = record == nullptr ? BreachKind::NullRecord : BreachKind::ForeignRecord;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    // A record remembered as closed gives the breach its half and the host that closed it, which
    // goes before the choice of the latest host below.
    for (const Closed& c : ClosedRecords())
        if (c.record == record && record != nullptr) {
            b.kind = BreachKind::ClosedRecord;
            b.half = c.half;
            host = c.host;
        }
    if (host == nullptr && !Hosts().empty()) host = Hosts().back();
    if (host == nullptr) return 0;  // no host to tell
    b.seq = host->next_seq_.load(std::memory_order_relaxed);
    b.detail = std::string("a callback (opcode ") + std::to_string(opcode) + ") with " +
               (record ? "record " + Hex(b.record) : std::string("a null record")) + " from thread " + Hex(me) +
               ", on which no host call runs; answered 0 and not logged";
    // The registry lock is still held, so this host cannot take itself off the list meanwhile.
    // pending_mutex_ is taken inside it, so code that holds pending_mutex_ must not ask for the
    // registry lock.
    host->KeepFromAnyThread(std::move(b));
    return 0;
}

// Answers a callback with a live record on the right thread: number it, log it, ask the script if
// there is one, else let the half answer.
intptr_t Host::Answer(HalfState* half, void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                      float fvalue) {
    const uint64_t seq = NextSeq();
    InHost in_host;
    // A half's record, used by the constructor of another.
    const bool making = innermost_ != nullptr && innermost_->entry == Entry::MakeModule;
    const BreachKind during_make = BreachKind::DuringMake;
    const size_t at = Begin(Direction::ModuleToHost, half->kind_, Entry::Callback, record, opcode, index, value,
                            reinterpret_cast<intptr_t>(ptr), fvalue, seq, making ? &during_make : nullptr);
    if (making) {
        Breach b;
        b.kind = BreachKind::DuringMake;
        // Charged to the half being made, as its constructor makes the call; the log entry names
        // the half that owns the record.
        b.half = innermost_->kind;
        b.opcode = opcode;
        b.record = reinterpret_cast<uintptr_t>(record);
        b.seq = seq;
        b.detail = std::string("a callback from inside makeModule with the record of the live ") +
                   HalfWord(half->kind_) + " (" + Hex(b.record) + "), not of the half being made; answered 0";
        Keep(std::move(b));
        End(at, 0);
        // Neither the script nor the live half sees the callback, so no cell is written and no
        // event is queued.
        return 0;
    }
    intptr_t answer = 0;
    std::optional<intptr_t> scripted;
    // The script may decline by returning an empty optional. It gets ptr separately because the
    // call holds it as an integer.
    if (on_callback)
        scripted = on_callback(MakeCall(seq, Direction::ModuleToHost, half->kind_, Entry::Callback, record, opcode,
                                        index, value, reinterpret_cast<intptr_t>(ptr), fvalue),
                               ptr);
    // A scripted answer also replaces the half's side effects: a scripted GH_PIN_WRITE leaves the
    // cell alone unless the script writes it.
    if (scripted) answer = *scripted;
    else if (half->kind_ == Half::Gui) answer = static_cast<GuiHalf*>(half)->Answer(opcode, index, value, ptr, fvalue, seq);
    else answer = static_cast<DspHalf*>(half)->Answer(opcode, index, value, ptr, seq);
    End(at, answer);
    return answer;
}

// Handles a callback whose record belongs to no live half, made while a host call runs on this
// thread. The module gets 0 whatever the opcode.
intptr_t Host::AnswerBreach(Frame* frame, void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                            float fvalue) {
    const uint64_t seq = NextSeq();
    InHost in_host;
    Breach b;
    b.opcode = opcode;
    b.record = reinterpret_cast<uintptr_t>(record);
    b.seq = seq;
    // The half being called takes the blame unless the record turns out to be that of a closed
    // half, whose kind replaces it.
    b.half = frame->kind;
    b.kind = record == nullptr ? BreachKind::NullRecord : BreachKind::ForeignRecord;
    uint64_t closed_at = 0;
    if (record != nullptr) {
        // Released before Keep runs, because an on_breach hook may make or close a half and need
        // the lock.
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        for (const Closed& c : ClosedRecords())
            if (c.record == record) {
                b.kind = BreachKind::ClosedRecord;
                b.half = c.half;
                closed_at = c.seq;
            }
    }
    const bool making = frame->entry == Entry::MakeModule;
    const BreachKind mark = making ? BreachKind::DuringMake : b.kind;
    // During makeModule the half is logged as Unknown; MakeModule corrects it if the record proves
    // to be the one it returns.
    const size_t at = Begin(Direction::ModuleToHost, making ? Half::Unknown : b.half, Entry::Callback, record, opcode,
                            index, value, reinterpret_cast<intptr_t>(ptr), fvalue, seq, &mark);
    if (making) {
        // Decided once makeModule has returned its record.
        pending_make_.push_back(PendingMake{seq, record, opcode, at});
        End(at, 0);
        return 0;
    }
    const std::string during = std::string(" during a host call to the ") + HalfWord(frame->kind) + " (seq " +
                               std::to_string(frame->seq) + ")";
    switch (b.kind) {
        case BreachKind::NullRecord:
            b.detail = "a callback (opcode " + std::to_string(opcode) + ") with a null record" + during;
            break;
        case BreachKind::ClosedRecord:
            b.detail = "a callback (opcode " + std::to_string(opcode) + ") with the record " + Hex(b.record) +
                       " of a " + HalfWord(b.half) + " closed at seq " + std::to_string(closed_at) + during;
            break;
        default: {
            std::string what = "no record this host handed out";
            for (const auto& h : halves_) {
                // The record of a closed half is gone, so its object field must not be read.
                if (h->closed_) continue;
                const void* object = h->kind_ == Half::Dsp ? static_cast<DspHalf*>(h.get())->record_->object
                                                          : static_cast<GuiHalf*>(h.get())->record_->object;
                // Recognises a module that passes its object address where the record is wanted;
                // the message then names the right address.
                if (object == record)
                    what = std::string("the object address of the ") + HalfWord(h->kind_) + ", not its record (" +
                           Hex(reinterpret_cast<uintptr_t>(h->record_address_)) + ")";
            }
            b.detail = "a callback (opcode " + std::to_string(opcode) + ") with " + Hex(b.record) + ", " + what +
                       during;
        }
    }
    Keep(std::move(b));
    End(at, 0);
    return 0;
}

// ---------------------------------------------------------------------------
// DSP half

// One logged call of a half's dispatcher. After the close opcode the record
// is gone: the host forgets it before anything else can use it.
template <class Record>
intptr_t Host::CallDispatcher(HalfState* half, Record* record, int32_t close_opcode, int32_t opcode, int32_t index,
                              int32_t value, void* ptr, float fvalue) {
    // Serves both halves, whose records each have a dispatcher. The close opcode is a parameter
    // because each half has its own.
    const uint64_t seq = NextSeq();
    const size_t at = Begin(Direction::HostToModule, half->kind_, Entry::Dispatcher, record, opcode, index, value,
                            reinterpret_cast<intptr_t>(ptr), fvalue, seq);
    intptr_t answer;
    {
        Frame frame(this, half, half->kind_, Entry::Dispatcher, seq);
        answer = record->dispatcher(record, opcode, index, value, ptr, fvalue);
    }
    // Acts once the module has returned, whatever it answered. The frame has ended by then, and
    // callbacks made during the close were still answered as those of a live half.
    if (opcode == close_opcode) {
        // Keeps ~Host from closing the half again and UpdateQuiet from driving it.
        half->closed_ = true;
        if (half->kind_ == Half::Dsp) static_cast<DspHalf*>(half)->buffers.RetireHandedOut("retired at DSPOP_CLOSE");
        Forget(half);
    }
    End(at, answer);
    return answer;
}

intptr_t DspHalf::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
    // The new size is in place before the module hears of it, so a pin buffer it asks for from
    // inside this call already has it.
    if (opcode == DSPOP_SET_BLOCK_SIZE) buffers.SetBlock(value);
    // Done before the call, so that buffers handed out while the module opens are not retired
    // along with the old ones.
    if (opcode == DSPOP_OPEN) buffers.RetireHandedOut("retired at the next DSPOP_OPEN");
    return host_->CallDispatcher(this, record_, DSPOP_CLOSE, opcode, index, value, ptr, fvalue);
}

// Does not look at closed_, so a half must not be closed twice; ~Host makes that test itself.
intptr_t DspHalf::Close() { return Dispatch(DSPOP_CLOSE); }

bool DspHalf::DescribePin(int32_t index, SEPinProperties* properties) {
    // The module sees the host's own record, lent for this one call.
    void* lent_record = properties ? lent::Lend(sizeof(SEPinProperties)) : nullptr;
    // Without a record, or when nothing can be lent, the module gets the caller's pointer as it
    // is.
    if (lent_record == nullptr) return Dispatch(DSPOP_DESCRIBE_PIN, index, 0, properties) != 0;
    // Copied in as well as out, so the module finds what the caller had filled in, and fields it
    // leaves alone come back unchanged.
    std::memcpy(lent_record, properties, sizeof(SEPinProperties));
    const uint64_t seq = host_->next_seq_.load(std::memory_order_relaxed);  // the dispatcher call's
    const bool described = Dispatch(DSPOP_DESCRIBE_PIN, index, 0, lent_record) != 0;
    // Must come before Retire, after which a use of the block counts as a fault.
    std::memcpy(properties, lent_record, sizeof(SEPinProperties));
    LentInfo info;
    info.what = "the pin description record of DSPOP_DESCRIBE_PIN index";
    info.number = index;
    info.seq = seq;
    info.opcode = DSPOP_DESCRIBE_PIN;
    info.half = static_cast<uint8_t>(Half::Dsp);
    info.owner = host_;
    // Retired directly and not through loans_, because the loan ends with exactly this call. A
    // later use by the module is reported by TakeLentFaults.
    lent::Retire(lent_record, std::move(info));
    return described;
}

// Runs the whole block. The log shows 0 and 0 for this form, which tells it from a call for a
// part.
intptr_t DspHalf::Process() { return CallProcess(false, 0, buffers.block()); }

intptr_t DspHalf::Process(int32_t buffer_offset, int32_t sample_count) {
    return CallProcess(true, buffer_offset, sample_count);
}

// Every entry is called with the two further arguments, also one whose C
// type takes none: clang's check of a call's function type must not object.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
intptr_t DspHalf::CallProcess(bool logged_part, int32_t buffer_offset, int32_t sample_count) {
    const uint64_t seq = host_->NextSeq();
    const size_t at = host_->Begin(Direction::HostToModule, Half::Dsp, Entry::Process, record_, 0,
                                   logged_part ? buffer_offset : 0, logged_part ? sample_count : 0,
                                   reinterpret_cast<intptr_t>(record_->object), 0.0f, seq);
    // Counted before the call, so the first process call is number 1 in overrun messages.
    ++process_calls_;
    intptr_t answer;
    {
        Host::Frame frame(host_, this, Half::Dsp, Entry::Process, seq);
        // The entry as the host calls it: cdecl leaves the further arguments
        // to the caller, whichever form the module wrote.
        const auto entry = reinterpret_cast<SEProcessBlockFn>(reinterpret_cast<void (*)()>(record_->process));
        answer = entry(record_->object, buffer_offset, sample_count);
    }
    // Checked after each process call, so an overrun is pinned to the call that made it.
    for (const PinBuffers::Stray& s : buffers.CheckGuards()) {
        Breach b;
        b.kind = BreachKind::BufferOverrun;
        b.half = Half::Dsp;
        // Names the opcode that asked for the buffer, since the process entry has none of its own.
        b.opcode = DH_GET_PIN_BUFFER;
        b.record = reinterpret_cast<uintptr_t>(record_);
        b.seq = seq;
        const int32_t block = buffers.block();
        // In a block of 64, offset 64 is the first sample outside and reads "1 past the block";
        // offset -1 reads "before the block".
        b.detail = "DSP pin " + std::to_string(s.pin) + ": sample offset " + std::to_string(s.offset) +
                   (s.offset < 0 ? " (before the block)"
                                 : " (" + std::to_string(s.offset - block + 1) + " past the block of " +
                                       std::to_string(block) + " samples)") +
                   " written in process call " + std::to_string(process_calls_);
        host_->Keep(std::move(b));
    }
    host_->End(at, answer);
    return answer;
}

// Takes the event by value, so the module may post to the queue during the delivery without
// touching it.
void DspHalf::Deliver(SEEvent event) {
    const uint64_t seq = host_->NextSeq();
    // The log has no fields for an event: its type goes into opcode, its time stamp into index and
    // value1 into value.
    const size_t at = host_->Begin(Direction::HostToModule, Half::Dsp, Entry::Event, record_, event.type,
                                   static_cast<int32_t>(event.time_stamp), event.value1, event.data, 0.0f, seq);
    auto* lent_event = static_cast<SEEvent*>(lent::Lend(sizeof(SEEvent)));
    // The module gets a lent copy, so keeping the pointer after the delivery shows up as a fault.
    // If nothing could be lent, it gets the local copy.
    SEEvent* given = lent_event ? lent_event : &event;
    *given = event;
    {
        Host::Frame frame(host_, this, Half::Dsp, Entry::Event, seq);
        record_->event(record_->object, given);
    }
    if (lent_event) {
        LentInfo info;
        info.what = "the event of a delivery, type";
        info.number = event.type;
        info.seq = seq;
        info.opcode = event.type;
        info.half = static_cast<uint8_t>(Half::Dsp);
        info.owner = host_;
        lent::Retire(lent_event, std::move(info));
    }
    // An event has no answer, so 0 is logged to mark that the call returned.
    host_->End(at, 0);
}

// Delivers what is due in order of time and then sets the clock. The queue is searched anew each
// round, because a delivery may post an event that is due before the rest.
void DspHalf::RunUntil(uint32_t clock) {
    for (;;) {
        // Of events with equal time stamps the first in the queue is taken, so they are delivered
        // in the order they were posted.
        auto due = std::min_element(queue.begin(), queue.end(), [](const SEEvent& a, const SEEvent& b) {
            return a.time_stamp < b.time_stamp;
        });
        // An event at the clock itself is still due. With clock 64 and events at 10, 64 and 65,
        // the first two are delivered and the last one waits.
        if (due == queue.end() || due->time_stamp > clock) break;
        // Copied out first, since the erase ends the life of the element due points to.
        const SEEvent event = *due;
        queue.erase(due);  // delivery may post more
        // Set before the delivery, so a module that asks for the sample clock from its event entry
        // gets the time of that event.
        sample_clock = event.time_stamp;
        Deliver(event);
    }
    sample_clock = clock;
}

intptr_t DspHalf::Answer(int32_t opcode, int32_t index, int32_t, void* ptr, uint64_t seq) {
    switch (opcode) {
        case DH_PIN_SEND:
        case DH_PIN_SEND_TIMED:
            return send_answer;
        case DH_PIN_QUERY:
            return query_answer;
        case DH_GET_SAMPLE_CLOCK:
            return static_cast<intptr_t>(sample_clock);
        case DH_GET_PIN_BUFFER:
            // Answers null before HandOut is reached, so no buffer counts as handed out.
            if (buffers_null) return 0;
            return reinterpret_cast<intptr_t>(buffers.HandOut(index, seq));
        case DH_GET_BUFFER_BASE_CLOCK: {
            auto it = base_clocks.find(index);
            // A pin without an entry in base_clocks has base clock 0.
            return it == base_clocks.end() ? 0 : static_cast<intptr_t>(it->second);
        }
        case DH_IDLE:
            return idle_answer;
        case DH_GET_PIN_COUNT:
            return pin_count;
        case DH_POST_EVENT:
            // The event is copied, so the module's own may go once the callback returns. It is not
            // delivered from here but waits for RunUntil.
            if (ptr != nullptr) queue.push_back(*static_cast<const SEEvent*>(ptr));
            return 0;
        default:
            // An opcode not listed is answered 0 without a breach.
            return 0;
    }
}

// ---------------------------------------------------------------------------
// GUI half

int32_t GuiHalf::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
    // The shared call answers a pointer-sized value; of a GUI dispatcher's answer the low 32 bits
    // are kept.
    return static_cast<int32_t>(host_->CallDispatcher(this, record_, GUIOP_CLOSE, opcode, index, value, ptr, fvalue));
}

int32_t GuiHalf::Close() { return Dispatch(GUIOP_CLOSE); }

// A cell holds 32 bits without a type, so a float is stored by its bit pattern and not converted
// to an integer.
void GuiHalf::SetFloat(int32_t index, float v) { SetInt(index, static_cast<int32_t>(se::FloatBits(v))); }

// Grows the cells as needed: with four cells, setting index 6 makes seven, and 4 and 5 start at 0.
// A negative index is ignored.
void GuiHalf::SetInt(int32_t index, int32_t v) {
    if (index < 0) return;
    if (static_cast<size_t>(index) >= cells.size()) {
        cells.resize(static_cast<size_t>(index) + 1, 0u);
        // Without this, the shortcut in t_near would go on writing to the old storage.
        NewGeneration();  // the cells moved
    }
    cells[static_cast<size_t>(index)] = static_cast<uint32_t>(v);
    // The short path reads through this view and not through cells, so it must be renewed after
    // the storage may have moved.
    ViewCells();
}

uint32_t GuiHalf::Bits(int32_t index) const {
    // A pin that has no cell reads as 0, the same as one never set.
    if (index < 0 || static_cast<size_t>(index) >= cells.size()) return 0;
    return cells[static_cast<size_t>(index)];
}

float GuiHalf::GetFloat(int32_t index) const {
    return se::FloatFromBits(Bits(index));
}

int32_t GuiHalf::GetInt(int32_t index) const { return static_cast<int32_t>(Bits(index)); }

intptr_t GuiHalf::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue, uint64_t seq) {
    switch (opcode) {
        case GH_PIN_READ:
            // The same bounds rule as on the short path, so a pin answers alike on either. The
            // cast sends negative indices out of range.
            if (static_cast<uint32_t>(index) < cells.size() && ptr != nullptr)
                std::memcpy(ptr, &cells[static_cast<uint32_t>(index)], 4);
            return 0;
        case GH_PIN_WRITE:
            if (static_cast<uint32_t>(index) < cells.size()) cells[static_cast<uint32_t>(index)] = CellValue(value, fvalue);
            return 0;
        case GH_PIN_WRITE_TEXT:
            // Copied up to the terminating zero, so the module may reuse its buffer afterwards.
            if (ptr != nullptr) texts[index] = static_cast<const char*>(ptr);
            return 0;
        case GH_PIN_READ_TEXT: {
            auto it = texts.find(index);
            // A pin without a text answers null, not an empty string.
            if (it == texts.end()) return 0;
            // Readable until the module has copied it: the host call it came in.
            char* lent_text = static_cast<char*>(host_->LendForCall(
                it->second.size() + 1, "the text answered to GH_PIN_READ_TEXT for pin", index, GH_PIN_READ_TEXT,
                Half::Gui, seq));
            // Nothing could be lent, so the module gets the stored string itself, which stays
            // valid until that text is changed.
            if (lent_text == nullptr) return reinterpret_cast<intptr_t>(it->second.c_str());
            std::memcpy(lent_text, it->second.c_str(), it->second.size() + 1);
            return reinterpret_cast<intptr_t>(lent_text);
        }
        case GH_PIN_READ_WIDE_TEXT: {
            auto it = wide_texts.find(index);
            // Outlives the reference below, so a pin without a text is treated as one of length
            // zero.
            const std::u16string empty;
            const std::u16string& text = it == wide_texts.end() ? empty : it->second;
            // Counted in char16_t units with the terminator, not in bytes: "abc" needs 4. A null
            // ptr asks for this number, so the module can size its buffer first.
            const intptr_t needed = static_cast<intptr_t>(text.size()) + 1;
            if (ptr == nullptr) return needed;
            // A value of zero or less means no room, so nothing is copied.
            const size_t room = value > 0 ? static_cast<size_t>(value) : 0;
            // With "abc" and room for 10, four units are copied, the last one being the
            // terminator.
            const size_t n = std::min(room, text.size() + 1);
            std::memcpy(ptr, text.c_str(), n * sizeof(char16_t));
            return 0;
        }
        case GH_REQUEST_8:
        case GH_REQUEST_18:
        case GH_REQUEST_19:
        case GH_QUERY_20:
            return request_answer;
        default:
            return 0;
    }
}

}  // namespace sehost
