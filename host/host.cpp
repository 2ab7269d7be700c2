// Host, the owner: what it holds for its life (the halves it made, the
// memory it lends, its place in the registry) and whether the callbacks of
// its halves may take the short path. The jobs it does live in files of
// their own (host/README.md lists them).
#include "host/host.h"

#include <utility>

#include "host/host_frame.h"
#include "host/record_registry.h"
#include "host/short_path.h"

namespace standin {

namespace detail {
BorderObserver g_border;
SEHOST_TLS_EARLY SEHOST_TLS PerThread<Host*> t_host{};
}  // namespace detail

void SetBorderObserver(const BorderObserver& observer) { detail::g_border = observer; }

Host::Host(ModuleApi api) : api_(api) { detail::LockedRegistry().AddHost(this); }

Host::~Host() {
    for (auto& half : halves_) {
        if (half->closed_) continue;
        if (half->kind_ == Half::Dsp) static_cast<DspHalf*>(half.get())->Close();
        else static_cast<GuiHalf*>(half.get())->Close();
    }
    for (Loan& loan : loans_) lent::Retire(loan.block, std::move(loan.info));
    detail::LockedRegistry().RemoveHost(this);
}

void Host::Drive(HalfState* half, uintptr_t thread) {
    half->driver_.store(thread, std::memory_order_relaxed);
    const bool short_path = quiet_ && !on_callback && detail::g_border.host == nullptr;
    if (half->short_path_.load(std::memory_order_relaxed) != 0 && !short_path) detail::NewGeneration();
    half->short_path_.store(short_path ? thread : 0, std::memory_order_relaxed);
    if (half->kind_ != Half::Gui) return;
    auto* gui = static_cast<GuiHalf*>(half);
    gui->ViewCells();
#if !defined(_WIN32)
    if (short_path && thread == detail::ThisThread())
        detail::t_near = detail::NearGui{half->record_address_, gui->cell_data_, gui->cell_count_,
                                         detail::g_near_generation.load(std::memory_order_relaxed)};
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

void Host::Forget(HalfState* half) {
    detail::NewGeneration();
    half->short_path_.store(0, std::memory_order_relaxed);
    const uint64_t seq = next_seq_.load(std::memory_order_relaxed);
    detail::LockedRegistry().CloseHalf(half->record_address_, this, half->kind_, seq);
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

}  // namespace standin
