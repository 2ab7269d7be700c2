// The calls of the module's exports: getModuleProperties, makeModule (with
// the callbacks made while it runs decided once it has returned) and the
// making of a half, which registers its record.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "host/hex.h"
#include "host/host.h"
#include "host/host_frame.h"
#include "host/record_registry.h"

namespace standin {

namespace {

// Calls the module's two exports, each logged between a Begin and an End, with a Frame that lives
// only around the call itself. MakeModule counts itself in making_ while the module runs, then
// works through the entries that gathered in pending_make_ meanwhile, because only the returned
// record tells whose they were. MakeHalf builds on it: the raw record is wrapped in a half, which
// halves_ owns and the registry finds by the record's address.
const char* TypeName(int32_t type) { return type == MT_DSP ? "MT_DSP" : type == MT_GUI ? "MT_GUI" : "?"; }

}  // namespace

int32_t Host::GetModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor) {
    const uint64_t seq = NextSeq();
    const size_t at = Begin(Direction::HostToModule, Half::Factory, Entry::GetModuleProperties, nullptr, 0,
                            moduleIndex, 0, reinterpret_cast<intptr_t>(descriptor), 0.0f, seq);
    int32_t answer;
    {
        Frame frame(this, nullptr, Half::Factory, Entry::GetModuleProperties, seq);
        answer = CallWatchingRegisters(frame.registers, api_.getModuleProperties, moduleIndex, descriptor);
    }
    End(at, answer);
    return answer;
}

void* Host::MakeModule(int32_t moduleIndex, int32_t type, intptr_t hostValue) {
    const uint64_t seq = NextSeq();
    // Any other type is still passed on to the module; its call just runs under Half::Factory.
    const Half kind = type == MT_DSP ? Half::Dsp : type == MT_GUI ? Half::Gui : Half::Factory;
    const size_t at = Begin(Direction::HostToModule, Half::Factory, Entry::MakeModule, nullptr, type, moduleIndex,
                            0, hostValue, 0.0f, seq);
    // Entries below this mark belong to a makeModule call still running further out. With 2
    // waiting and 3 added by this call, the loop handles 2 to 4 and the resize leaves the first 2.
    const size_t pending_from = pending_make_.size();
    // A counter, not a flag, so that the end of a nested call does not end the outer one.
    ++making_;
    UpdateQuiet();
    void* record;
    {
        Frame frame(this, nullptr, kind, Entry::MakeModule, seq);
        record = CallWatchingRegisters(frame.registers, api_.makeModule, moduleIndex, type, &Host::Callback, hostValue);
    }
    --making_;
    UpdateQuiet();
    End(at, reinterpret_cast<intptr_t>(record));
    // The callbacks made before the record was known: now it is.
    for (size_t k = pending_from; k < pending_make_.size(); ++k) {
        const PendingMake p = pending_make_[k];
        // A null record never counts as the module's own, even when makeModule returned null too.
        const bool own = record != nullptr && p.record == record;
        // Logged can answer null, so the entry's half is set only where there is an entry.
        if (Call* call = Logged(p.position); call && own) call->half = kind;
        // Once a record came back the breach is put down to the half asked for, even if the
        // callback brought another record; Unknown remains for a makeModule that returned null.
        const Half half = own || record != nullptr ? kind : Half::Unknown;
        const uintptr_t address = reinterpret_cast<uintptr_t>(p.record);
        const std::string call_name = std::string("makeModule(") + std::to_string(moduleIndex) + ", " +
                                      TypeName(type) + ")";
        std::string detail;
        if (own)
            detail = "a callback from inside " + call_name + ", with the record it then returned (" + Hex(address) +
                     "): a half calls nothing of the host before makeModule has returned";
        else
            detail = "a callback from inside " + call_name + " with " +
                     (p.record ? "record " + Hex(address) : std::string("a null record")) + ", which is not " +
                     (record ? "the record it returned (" + Hex(record) + ")"
                             : std::string("a record: it returned null"));
        // Every waiting callback is a DuringMake breach. One without the returned record gets a
        // second breach with the same text, so the text is copied here and moved only there.
        Keep(MakeBreach(BreachKind::DuringMake, half, p.opcode, address, p.seq, detail));
        if (!own)
            Keep(MakeBreach(p.record == nullptr ? BreachKind::NullRecord : BreachKind::ForeignRecord, half, p.opcode,
                            address, p.seq, std::move(detail)));
    }
    pending_make_.resize(pending_from);
    return record;
}

// makeModule(0, type), and the half of the record it answers: driven from
// this thread, registered.
template <class HalfType>
HalfType* Host::MakeHalf(int32_t type, intptr_t hostValue) {
    using Record = std::remove_pointer_t<decltype(std::declval<const HalfType&>().record())>;
    auto* record = static_cast<Record*>(MakeModule(0, type, hostValue));
    // No half is made or registered for a null record; MakeModule has logged the call and kept its
    // breaches by then.
    if (record == nullptr) return nullptr;
    std::unique_ptr<HalfType> half(new HalfType(this, record));
    // Taken before the move into halves_ empties the unique_ptr; the caller gets a pointer it does
    // not own.
    HalfType* raw = half.get();
    Drive(raw, detail::ThisThread());
    halves_.push_back(std::move(half));
    detail::LockedRegistry().AddHalf(record, raw);
    return raw;
}

DspHalf* Host::MakeDsp(intptr_t hostValue) { return MakeHalf<DspHalf>(MT_DSP, hostValue); }

GuiHalf* Host::MakeGui(intptr_t hostValue) { return MakeHalf<GuiHalf>(MT_GUI, hostValue); }

}  // namespace standin
