// The host callback's recording path: every callback the short path does
// not answer. It finds the half for sure (the table beyond the home slot,
// then the registry), checks the thread, logs the call, runs the script and
// answers; a callback that names no live half, comes from a thread that does
// not drive the half or comes while makeModule runs is answered 0 and kept as
// a breach.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "host/hex.h"
#include "host/host.h"
#include "host/host_frame.h"
#include "host/host_log.h"
#include "host/record_registry.h"
#include "host/record_table.h"

namespace standin {

namespace {

// "DSP half", "GUI half", "factory", "no half": what a breach's text calls
// the half.
std::string HalfPhrase(Half half) {
    switch (half) {
        case Half::Dsp:
        case Half::Gui: return std::string(HalfTitle(half)) + " half";
        case Half::Factory: return HalfTitle(half);
        default: return "no half";
    }
}

std::string OpcodeClause(int32_t opcode) { return "a callback (opcode " + std::to_string(opcode) + ")"; }

// What the GUI half's answer to a read handed to the module, for the log.
Call HandedByRead(const GuiHalf& gui, int32_t opcode, int32_t index, int32_t value, const void* ptr, intptr_t answer) {
    Call handed;
    switch (opcode) {
        case GH_PIN_READ:
            if (static_cast<uint32_t>(index) < gui.cells.size() && ptr != nullptr) {
                handed.handed = Handed::Cell;
                handed.handed_cell = gui.cells[static_cast<uint32_t>(index)];
            }
            break;
        case GH_PIN_READ_TEXT:
            if (answer != 0) {
                handed.handed = Handed::Text;
                handed.handed_text = reinterpret_cast<const char*>(answer);
            }
            break;
        case GH_PIN_READ_WIDE_TEXT: {
            auto it = gui.wide_texts.find(index);
            if (ptr == nullptr || value <= 0) break;
            static const char16_t kEmpty[] = u"";
            handed.handed = Handed::WideText;
            handed.handed_text = it == gui.wide_texts.end() ? kEmpty : it->second.c_str();
            const size_t size = it == gui.wide_texts.end() ? 0 : it->second.size();
            // The terminator is not counted; a short buffer gets a cut text.
            handed.handed_length = std::min(static_cast<size_t>(value), size + 1);
            if (handed.handed_length > size) handed.handed_length = size;
            break;
        }
        default:
            break;
    }
    return handed;
}

}  // namespace

intptr_t Host::SlowCallback(HalfState* half, void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                            float fvalue) {
    using namespace detail;
    half = Found(half);
    if (half == nullptr) half = TableFurther(record);
    if (half == nullptr && record != nullptr) half = LockedRegistry().LiveHalf(record);  // the table may have missed
    const uintptr_t me = ThisThread();
    const uintptr_t address = reinterpret_cast<uintptr_t>(record);
    if (half != nullptr) {
        const uintptr_t driver = half->driver_.load(std::memory_order_relaxed);
        if (driver == me) return half->host_->Answer(half, record, opcode, index, value, ptr, fvalue);
        InHost in_host;
        half->host_->KeepFromAnyThread(MakeBreach(
            BreachKind::WrongThread, half->kind_, opcode, address, half->host_->next_seq_.load(std::memory_order_relaxed),
            OpcodeClause(opcode) + " with the record of the " + HalfPhrase(half->kind_) + " from thread " + Hex(me) +
                ", while the half is driven from thread " + Hex(driver) +
                "; answered 0 and not logged (seq is the driving thread's next call)"));
        return 0;
    }
    Host* host = t_host;
    if (host != nullptr && host->innermost_ != nullptr)
        return host->AnswerBreach(host->innermost_, record, opcode, index, value, ptr, fvalue);
    // No host call runs on this thread: a thread of the module's own. The
    // breach goes to the latest host, kept at its next call (the registry
    // stays locked until then: the host stays alive).
    InHost in_host;
    BreachKind kind = record == nullptr ? BreachKind::NullRecord : BreachKind::ForeignRecord;
    Half attributed = Half::Unknown;
    LockedRegistry registry;
    if (const Closed* closed = record != nullptr ? registry.LatestClosed(record) : nullptr) {
        kind = BreachKind::ClosedRecord;
        attributed = closed->half;
        host = closed->host;
    }
    if (host == nullptr) host = registry.LatestHost();
    if (host == nullptr) return 0;  // no host to tell
    host->KeepFromAnyThread(MakeBreach(kind, attributed, opcode, address,
                                       host->next_seq_.load(std::memory_order_relaxed),
                                       OpcodeClause(opcode) + " with " +
                                           (record ? "record " + Hex(address) : std::string("a null record")) +
                                           " from thread " + Hex(me) +
                                           ", on which no host call runs; answered 0 and not logged"));
    return 0;
}

intptr_t Host::Answer(HalfState* half, void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                      float fvalue) {
    const uint64_t seq = NextSeq();
    detail::InHost in_host;
    // A half's record, used by the constructor of another.
    const bool making = innermost_ != nullptr && innermost_->entry == Entry::MakeModule;
    const BreachKind during_make = BreachKind::DuringMake;
    const size_t at = Begin(Direction::ModuleToHost, half->kind_, Entry::Callback, record, opcode, index, value,
                            reinterpret_cast<intptr_t>(ptr), fvalue, seq, making ? &during_make : nullptr);
    if (making) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(record);
        Keep(MakeBreach(BreachKind::DuringMake, innermost_->kind, opcode, address, seq,
                        std::string("a callback from inside makeModule with the record of the live ") +
                            HalfPhrase(half->kind_) + " (" + Hex(address) + "), not of the half being made; answered 0"));
        End(at, 0);
        return 0;
    }
    intptr_t answer = 0;
    std::optional<intptr_t> scripted;
    if (on_callback)
        scripted = on_callback(detail::MakeCall(seq, Direction::ModuleToHost, half->kind_, Entry::Callback, record,
                                                opcode, index, value, reinterpret_cast<intptr_t>(ptr), fvalue),
                               ptr);
    Call handed;
    if (scripted) {
        answer = *scripted;
    } else if (half->kind_ == Half::Gui) {
        GuiHalf* gui = static_cast<GuiHalf*>(half);
        answer = gui->Answer(opcode, index, value, ptr, fvalue, seq);
        if (recording_) handed = HandedByRead(*gui, opcode, index, value, ptr, answer);
    } else {
        answer = static_cast<DspHalf*>(half)->Answer(opcode, index, value, ptr, seq);
    }
    End(at, answer, &handed);
    return answer;
}

intptr_t Host::AnswerBreach(Frame* frame, void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                            float fvalue) {
    const uint64_t seq = NextSeq();
    detail::InHost in_host;
    const uintptr_t address = reinterpret_cast<uintptr_t>(record);
    BreachKind kind = record == nullptr ? BreachKind::NullRecord : BreachKind::ForeignRecord;
    Half half = frame->kind;
    uint64_t closed_at = 0;
    if (record != nullptr) {
        detail::LockedRegistry registry;
        if (const detail::Closed* closed = registry.LatestClosed(record)) {
            kind = BreachKind::ClosedRecord;
            half = closed->half;
            closed_at = closed->seq;
        }
    }
    const bool making = frame->entry == Entry::MakeModule;
    const BreachKind mark = making ? BreachKind::DuringMake : kind;
    const size_t at = Begin(Direction::ModuleToHost, making ? Half::Unknown : half, Entry::Callback, record, opcode,
                            index, value, reinterpret_cast<intptr_t>(ptr), fvalue, seq, &mark);
    if (making) {
        // Decided once makeModule has returned its record.
        pending_make_.push_back(PendingMake{seq, record, opcode, at});
        End(at, 0);
        return 0;
    }
    const std::string during =
        " during a host call to the " + HalfPhrase(frame->kind) + " (seq " + std::to_string(frame->seq) + ")";
    std::string detail;
    switch (kind) {
        case BreachKind::NullRecord:
            detail = OpcodeClause(opcode) + " with a null record" + during;
            break;
        case BreachKind::ClosedRecord:
            detail = OpcodeClause(opcode) + " with the record " + Hex(address) + " of a " + HalfPhrase(half) +
                     " closed at seq " + std::to_string(closed_at) + during;
            break;
        default: {
            std::string what = "no record this host handed out";
            for (const auto& h : halves_) {
                if (h->closed_) continue;
                const void* object = h->kind_ == Half::Dsp ? static_cast<DspHalf*>(h.get())->record_->object
                                                          : static_cast<GuiHalf*>(h.get())->record_->object;
                if (object == record)
                    what = "the object address of the " + HalfPhrase(h->kind_) + ", not its record (" +
                           Hex(h->record_address_) + ")";
            }
            detail = OpcodeClause(opcode) + " with " + Hex(address) + ", " + what + during;
        }
    }
    Keep(MakeBreach(kind, half, opcode, address, seq, std::move(detail)));
    End(at, 0);
    return 0;
}

}  // namespace standin
