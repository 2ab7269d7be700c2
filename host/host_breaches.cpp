// The breaches a host keeps: those seen on the driving thread at once, those
// seen on another thread (or by the lent-memory fault handler) at the
// driving thread's next host call, and the floating-point environment and
// the registers a host call left changed; at most Host::kBreachLimit.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/hex.h"
#include "host/host.h"
#include "host/host_frame.h"

namespace standin {

// Once kBreachLimit breaches are stored, further ones are dropped and on_breach is not called for
// them. The callback gets the stored element, since the parameter has been moved from.
void Host::Keep(Breach breach) {
    if (breaches_.size() >= kBreachLimit) return;
    breaches_.push_back(std::move(breach));
    if (on_breach) on_breach(breaches_.back());
}

namespace {

// A host call as a breach's detail names it.
std::string CallName(Half half, Entry entry, int32_t opcode) {
    Call call;
    call.direction = Direction::HostToModule;
    call.half = half;
    call.entry = entry;
    call.opcode = opcode;
    std::string name = OpcodeName(call);
    if (name.empty()) name = EntryName(entry);
    if (entry == Entry::Event) name += " (event type " + std::to_string(opcode) + ")";
    // OpcodeName is asked again because name may already hold the EntryName fallback, so it no
    // longer tells whether the opcode had a name.
    if (entry == Entry::Dispatcher && *OpcodeName(call) == '\0') name += " (opcode " + std::to_string(opcode) + ")";
    return name;
}

}  // namespace

// ~Frame calls this before it restores innermost_, so on_breach still runs with the ending frame
// as the innermost one.
void Host::KeepFpChange(const Frame& frame, const std::string& change) {
    Keep(MakeBreach(BreachKind::FpEnv, frame.kind, frame.opcode, 0, frame.seq,
                    CallName(frame.kind, frame.entry, frame.opcode) + " left " + change + "; the host put the words back"));
}

void Host::KeepRegisterChange(const Frame& frame, const std::string& change) {
    Keep(MakeBreach(BreachKind::Registers, frame.kind, frame.opcode, 0, frame.seq,
                    CallName(frame.kind, frame.entry, frame.opcode) + " returned with " + change + "; the host put them back"));
}

// Only queues the breach: on_breach waits until TakePending passes it to Keep. The queue has its
// own kBreachLimit, apart from that of breaches_.
void Host::KeepFromAnyThread(Breach breach) {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    if (pending_.size() < kBreachLimit) pending_.push_back(std::move(breach));
    has_pending_.store(true, std::memory_order_release);
}

void Host::TakePending() const {
    std::vector<Breach> taken;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        // Swapping under the lock lets Keep, and with it on_breach, run unlocked; a callback that
        // reached KeepFromAnyThread would otherwise lock the same non-recursive mutex twice.
        // Clearing the flag under this lock means a breach queued later sets it again.
        taken.swap(pending_);
        has_pending_.store(false, std::memory_order_release);
    }
    for (Breach& b : taken) const_cast<Host*>(this)->Keep(std::move(b));
}

const std::vector<Breach>& Host::breaches() const {
    if (has_pending_.load(std::memory_order_acquire)) TakePending();
    if (lent::FaultsWaiting()) const_cast<Host*>(this)->TakeLentFaults();
    return breaches_;
}

void Host::ClearBreaches() {
    // Takes in whatever is still waiting, so that it is cleared too and does not turn up in a
    // later reading.
    breaches();
    breaches_.clear();
}

void Host::TakeLentFaults(const Frame* ending) {
    // ~Frame has already set innermost_ to the outer frame, so ending serves only when an
    // outermost call returns; with neither, the next seq is used.
    const Frame* at = innermost_ ? innermost_ : ending;
    for (LentFault& f : lent::TakeFaults(this)) {
        const uint64_t seq = at ? at->seq : next_seq_.load(std::memory_order_relaxed);
        if (f.info.fenced_bytes != 0) {
            // Past the block of a pin buffer: an overrun, named as the guard words name one.
            const int64_t block = static_cast<int64_t>(f.info.fenced_bytes / sizeof(float)) - PinBuffers::kGuardSamples;
            // Counts from one at the fence's start: with a block of 64 samples, a fault 8 bytes in
            // gives past 3 and sample offset 66.
            const int64_t past = static_cast<int64_t>((f.address - f.base) / sizeof(float)) + 1;
            std::string when = "in a host call";
            if (at && at->entry == Entry::Process && at->half)
                when = "in process call " + std::to_string(static_cast<const DspHalf*>(at->half)->process_calls());
            else if (at)
                when = std::string("in a call of the ") + EntryName(at->entry);
            Keep(MakeBreach(BreachKind::BufferOverrun, Half::Dsp, DH_GET_PIN_BUFFER, f.address, seq,
                            "DSP pin " + std::to_string(f.info.number) + ": sample offset " +
                                std::to_string(block + past - 1) + " (" + std::to_string(past) +
                                " past the block of " + std::to_string(block) + " samples) " +
                                (f.write ? "written " : "read ") + when));
            continue;
        }
        // Half and opcode come from the loan, while seq is that of the call during which the fault
        // was collected; the lending call's seq appears only in the text.
        Keep(MakeBreach(BreachKind::LentUse, static_cast<Half>(f.info.half), f.info.opcode, f.address, seq,
                        std::string(f.write ? "a write of " : "a read of ") + Hex(f.address) + " (byte " +
                            std::to_string(f.address - f.base) + " of " + lent::Describe(f.info) +
                            ", lent by call seq " + std::to_string(f.info.seq) + ") after that call had returned"));
    }
}

}  // namespace standin
