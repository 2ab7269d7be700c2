// The two halves as the host drives them through their records: the logged
// dispatcher call both share, the DSP half's process and event entries, pin
// buffers and event queue, the GUI half's pin cells and texts, and the
// answers each gives to its callbacks.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "host/host.h"
#include "host/host_frame.h"
#include "host/short_path.h"

namespace standin {

// One logged call of a half's dispatcher. After the close opcode the record
// is gone: the host forgets it before anything else can use it. Made within
// each half's Dispatch (one call less per dispatcher call).
template <class Record>
[[gnu::always_inline]] inline intptr_t Host::CallDispatcher(HalfState* half, Record* record, int32_t close_opcode, int32_t opcode, int32_t index,
                              int32_t value, void* ptr, float fvalue) {
    const uint64_t seq = NextSeq();
    const size_t at = Begin(Direction::HostToModule, half->kind_, Entry::Dispatcher, record, opcode, index, value,
                            reinterpret_cast<intptr_t>(ptr), fvalue, seq);
    intptr_t answer;
    {
        Frame frame(this, half, half->kind_, Entry::Dispatcher, seq, opcode);
        // A host never calls a null entry (factory.*-record.entries names it).
        answer = record->dispatcher ? CallWatchingRegisters(frame.registers, record->dispatcher, record, opcode,
                                                           index, value, ptr, fvalue)
                                    : 0;
    }
    if (opcode == close_opcode) {
        half->closed_ = true;
        if (half->kind_ == Half::Dsp) static_cast<DspHalf*>(half)->buffers.RetireHandedOut("retired at DSPOP_CLOSE");
        Forget(half);
    }
    End(at, answer);
    return answer;
}

// ---------------------------------------------------------------------------
// DSP half

namespace {

// Whether clock `a` comes after `b` on the unsigned 32-bit sample clock,
// which wraps: within half its range.
bool ClockAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace

intptr_t DspHalf::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
    if (opcode == DSPOP_SET_BLOCK_SIZE) buffers.SetBlock(value);
    if (opcode == DSPOP_OPEN) buffers.RetireHandedOut("retired at the next DSPOP_OPEN");
    return host_->CallDispatcher(this, record_, DSPOP_CLOSE, opcode, index, value, ptr, fvalue);
}

intptr_t DspHalf::Close() { return Dispatch(DSPOP_CLOSE); }

bool DspHalf::DescribePin(int32_t index, SEPinProperties* properties) {
    // The module sees the host's own record, lent for this one call.
    void* lent_record = properties ? lent::Lend(sizeof(SEPinProperties)) : nullptr;
    if (lent_record == nullptr) return Dispatch(DSPOP_DESCRIBE_PIN, index, 0, properties) != 0;
    std::memcpy(lent_record, properties, sizeof(SEPinProperties));
    const uint64_t seq = host_->next_seq_.load(std::memory_order_relaxed);  // the dispatcher call's
    const bool described = Dispatch(DSPOP_DESCRIBE_PIN, index, 0, lent_record) != 0;
    std::memcpy(properties, lent_record, sizeof(SEPinProperties));
    LentInfo info;
    info.what = "the pin description record of DSPOP_DESCRIBE_PIN index";
    info.number = index;
    info.seq = seq;
    info.opcode = DSPOP_DESCRIBE_PIN;
    info.half = static_cast<uint8_t>(Half::Dsp);
    info.owner = host_;
    lent::Retire(lent_record, std::move(info));
    return described;
}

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
    ++process_calls_;
    intptr_t answer;
    {
        Host::Frame frame(host_, this, Half::Dsp, Entry::Process, seq);
        // The entry as the host calls it: cdecl leaves the further arguments
        // to the caller, whichever form the module wrote. A null entry is not
        // called (its record-field rule reports it).
        if (record_->process != nullptr) {
            const auto entry = reinterpret_cast<SEProcessBlockFn>(reinterpret_cast<void (*)()>(record_->process));
            answer = CallWatchingRegisters(frame.registers, entry, record_->object, buffer_offset, sample_count);
        } else {
            answer = 0;
        }
    }
    for (const PinBuffers::Stray& s : buffers.CheckGuards()) {
        const int32_t block = buffers.block();
        host_->Keep(MakeBreach(
            BreachKind::BufferOverrun, Half::Dsp, DH_GET_PIN_BUFFER, reinterpret_cast<uintptr_t>(record_), seq,
            "DSP pin " + std::to_string(s.pin) + ": sample offset " + std::to_string(s.offset) +
                (s.offset < 0 ? " (before the block)"
                              : " (" + std::to_string(s.offset - block + 1) + " past the block of " +
                                    std::to_string(block) + " samples)") +
                " written in process call " + std::to_string(process_calls_)));
    }
    host_->End(at, answer);
    return answer;
}

void DspHalf::Deliver(SEEvent event) {
    const uint64_t seq = host_->NextSeq();
    const size_t at = host_->Begin(Direction::HostToModule, Half::Dsp, Entry::Event, record_, event.type,
                                   static_cast<int32_t>(event.time_stamp), event.value1, event.data, 0.0f, seq);
    auto* lent_event = static_cast<SEEvent*>(lent::Lend(sizeof(SEEvent)));
    SEEvent* given = lent_event ? lent_event : &event;
    *given = event;
    {
        Host::Frame frame(host_, this, Half::Dsp, Entry::Event, seq, event.type);
        if (record_->event) CallWatchingRegisters(frame.registers, record_->event, record_->object, given);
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
    host_->End(at, 0);
}

void StopEventLivelock(const SEEvent& next, uint32_t clock) {
    std::string event;
    if (next.type == EV_PIN_STATUS) event = "EV_PIN_STATUS for DSP pin " + std::to_string(next.data);
    else if (next.type == EV_TIMED_MESSAGE) event = "EV_TIMED_MESSAGE (value1 " + std::to_string(next.value1) + ")";
    else if (next.type == EV_MEMBER_CALL) event = "EV_MEMBER_CALL";
    else event = "an event of type " + std::to_string(next.type);
    const std::string text = "the module posts events for sample clock " + std::to_string(clock) +
                             " without end: one block delivered " + std::to_string(kMostEventsAtOneClock) +
                             " of them at that clock (the host's bound) and the next, " + event +
                             ", was posted still; the host stopped delivering";
    if (detail::g_border.livelock) detail::g_border.livelock(text.c_str());
    throw EventLivelock(text, clock);
}

void DspHalf::RunUntil(uint32_t clock) {
    uint32_t at = sample_clock;
    uint32_t delivered_at = 0;  // events delivered at `at`
    for (;;) {
        // The earliest (on the wrapping clock) due event, the first posted of equal stamps.
        auto due = queue.end();
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (ClockAfter(it->time_stamp, clock)) continue;
            if (due == queue.end() || ClockAfter(due->time_stamp, it->time_stamp)) due = it;
        }
        if (due == queue.end()) break;
        const SEEvent event = *due;
        // An event posted for a clock that had passed (late_posts) is
        // delivered at once: the clock never runs backwards.
        if (ClockAfter(event.time_stamp, sample_clock)) sample_clock = event.time_stamp;
        if (sample_clock != at) {
            at = sample_clock;
            delivered_at = 0;
        }
        if (++delivered_at > kMostEventsAtOneClock) StopEventLivelock(event, at);
        queue.erase(due);  // delivery may post more
        Deliver(event);
        if (closed()) return;
    }
    if (ClockAfter(clock, sample_clock)) sample_clock = clock;
}

int32_t DspHalf::ProcessBlock(int32_t samples) {
    if (closed() || samples < 1 || samples > buffers.block()) return 0;
    const uint32_t start = sample_clock;
    int32_t done = 0, calls = 0;
    while (done < samples) {
        const uint32_t now = start + static_cast<uint32_t>(done);
        RunUntil(now);
        if (closed()) return calls;
        // The part runs up to the next stamp still to come in the block.
        int32_t part = samples - done;
        for (const SEEvent& e : queue) {
            if (!ClockAfter(e.time_stamp, now)) continue;
            const uint32_t ahead = e.time_stamp - now;
            if (ahead < static_cast<uint32_t>(part)) part = static_cast<int32_t>(ahead);
        }
        sample_clock = now;
        Process(done, part);
        ++calls;
        done += part;
    }
    sample_clock = start + static_cast<uint32_t>(samples);
    return calls;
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
            if (buffers_null) return 0;
            return reinterpret_cast<intptr_t>(buffers.HandOut(index, seq));
        case DH_GET_BUFFER_BASE_CLOCK: {
            auto it = base_clocks.find(index);
            return it == base_clocks.end() ? 0 : static_cast<intptr_t>(it->second);
        }
        case DH_IDLE:
            return idle_answer;
        case DH_PROCESS_CHANGED:
            process_at_announce = record_->process;
            ++process_announcements;
            return 0;
        case DH_GET_PIN_COUNT:
            return pin_count;
        case DH_POST_EVENT:
            if (ptr != nullptr) {
                const SEEvent& event = *static_cast<const SEEvent*>(ptr);
                if (ClockAfter(sample_clock, event.time_stamp)) late_posts.push_back(LatePost{event, sample_clock, seq});
                queue.push_back(event);
            }
            return 0;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// GUI half

int32_t GuiHalf::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
    return static_cast<int32_t>(host_->CallDispatcher(this, record_, GUIOP_CLOSE, opcode, index, value, ptr, fvalue));
}

int32_t GuiHalf::Close() { return Dispatch(GUIOP_CLOSE); }

void GuiHalf::SetFloat(int32_t index, float v) { SetInt(index, static_cast<int32_t>(se::FloatBits(v))); }

void GuiHalf::SetIntGrowing(int32_t index, int32_t v) {
    if (index < 0) return;
    if (static_cast<size_t>(index) >= cells.size()) {
        cells.resize(static_cast<size_t>(index) + 1, 0u);
        detail::NewGeneration();  // the cells moved
    }
    cells[static_cast<size_t>(index)] = static_cast<uint32_t>(v);
    ViewCells();
}

intptr_t GuiHalf::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue, uint64_t seq) {
    switch (opcode) {
        case GH_PIN_READ:
            if (static_cast<uint32_t>(index) < cells.size() && ptr != nullptr)
                std::memcpy(ptr, &cells[static_cast<uint32_t>(index)], 4);
            return 0;
        case GH_PIN_WRITE:
            if (static_cast<uint32_t>(index) < cells.size())
                cells[static_cast<uint32_t>(index)] = detail::CellValue(value, fvalue);
            return 0;
        case GH_PIN_WRITE_TEXT:
            if (ptr != nullptr) {
                const char* text = static_cast<const char*>(ptr);
                const size_t n = strnlen(text, kMostWrittenText);
                texts[index] = std::string(text, n);
                if (n == kMostWrittenText) unterminated_texts.push_back(UnterminatedText{index, seq});
            }
            return 0;
        case GH_PIN_READ_TEXT: {
            auto it = texts.find(index);
            if (it == texts.end()) return 0;
            // Readable until the module has copied it: the host call it came in.
            char* lent_text = static_cast<char*>(host_->LendForCall(
                it->second.size() + 1, "the text answered to GH_PIN_READ_TEXT for pin", index, GH_PIN_READ_TEXT,
                Half::Gui, seq));
            if (lent_text == nullptr) return reinterpret_cast<intptr_t>(it->second.c_str());
            std::memcpy(lent_text, it->second.c_str(), it->second.size() + 1);
            return reinterpret_cast<intptr_t>(lent_text);
        }
        case GH_PIN_READ_WIDE_TEXT: {
            auto it = wide_texts.find(index);
            const std::u16string empty;
            const std::u16string& text = it == wide_texts.end() ? empty : it->second;
            const intptr_t needed = static_cast<intptr_t>(text.size()) + 1;
            if (ptr == nullptr) return needed;
            const size_t room = value > 0 ? static_cast<size_t>(value) : 0;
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

}  // namespace standin
