// A host call running (Host::Frame): it makes the half's thread its driver,
// lends memory until it returns, tells the border observer, and is what a
// callback that names no half is attributed to. Also the callbacks held back
// while makeModule runs (Host::PendingMake) and the border on the host side
// (InHost). A host call also watches the floating-point environment: what
// module code leaves changed is put back and kept as an fp-env breach, and
// the call is made through its register watch: registers the module had to
// keep and did not are put back and kept as a registers breach.
#ifndef HOST_HOST_FRAME_H
#define HOST_HOST_FRAME_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/call_log.h"
#include "host/fp_env.h"
#include "host/host.h"
#include "host/register_watch.h"
#include "host/this_thread.h"

namespace standin {

namespace detail {

extern SEHOST_INTERNAL BorderObserver g_border;
// The host of the innermost host call on this thread.
extern SEHOST_TLS PerThread<Host*> t_host;

// Module code is in the host callback while this lives.
struct InHost {
    InHost() {
        if (g_border.host) g_border.host(true);
    }
    ~InHost() {
        if (g_border.host) g_border.host(false);
    }
};

}  // namespace detail

struct Host::Frame {
    Frame(Host* host, HalfState* half, Half kind, Entry entry, uint64_t seq, int32_t opcode = 0)
        : host(host), half(half), kind(kind), entry(entry), seq(seq), opcode(opcode), outer(host->innermost_),
          outer_host(detail::t_host), loan_mark(host->innermost_ ? host->loans_.size() : 0) {
        host->innermost_ = this;
        detail::t_host = host;
        if (half) host->Drive(half, detail::ThisThread());
#if defined(_WIN32) && SEHOST_WATCHES_REGISTERS
        detail::PrepareWatchedCall();
#endif
        if (detail::g_border.module) detail::g_border.module(true);
    }
    ~Frame() {
        // Told while the call is still module code's, described (which
        // allocates) only when broken.
        const bool registers_kept = registers.Kept();
        if (!registers_kept && detail::g_border.registers) detail::g_border.registers(registers.Changed().c_str());
        if (detail::g_border.module_left) detail::g_border.module_left(registers.LeftByException());
        else if (detail::g_border.module) detail::g_border.module(false);
        if (!registers_kept) host->KeepRegisterChange(*this, registers.Changed());
        if (fp.Moved()) host->KeepFpChange(*this, fp.Changed());
        host->innermost_ = outer;
        detail::t_host = outer_host;
        if (host->loans_.size() > loan_mark) host->RetireLent(this);
        if (lent::FaultsWaiting()) host->TakeLentFaults(this);
        if (host->has_pending_.load(std::memory_order_acquire)) host->TakePending();
    }
    Host* host;
    HalfState* half;
    Half kind;
    Entry entry;
    uint64_t seq;
    int32_t opcode;  // the dispatcher's opcode, the event's type; 0 for the other entries
    Frame* outer;
    Host* outer_host;
    size_t loan_mark;
    FpEnvWatch fp;  // read last, when module code is about to run
    RegisterWatch registers;  // the call is made through it (CallWatchingRegisters)
};

// A callback made while makeModule ran: decided once it has returned.
struct Host::PendingMake {
    uint64_t seq;
    const void* record;
    int32_t opcode;
    size_t position;  // in the log
};

}  // namespace standin

#endif  // HOST_HOST_FRAME_H
