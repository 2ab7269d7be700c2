// The host stand-in (standin::Host): drives a module's halves only through
// their C records, answers their callbacks and keeps every breach of the host
// contract it sees. What it checks, what it lends, what it holds per half and
// how a callback takes the short path: host/README.md.
#ifndef HOST_HOST_H
#define HOST_HOST_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/breach.h"
#include "host/call_log.h"
#include "host/lent_memory.h"
#include "host/module_library.h"
#include "host/pin_buffers.h"
#include "host/word_counter.h"
#include "se_sdk2/se_abi.h"

namespace standin {

class Host;

namespace detail {
// The position Host::Begin answers for a call that is not recorded.
constexpr size_t kNotLogged = static_cast<size_t>(-1);
}  // namespace detail

// Tells a probe where code runs, for tools that count what module code does:
// `module` is called with true just before the host hands control to module
// code (an export or a record entry) and with false once that call has
// returned; `host` with true when module code enters the host callback and
// with false as the callback returns. Unset by default; one per process.
// `registers` is called when a call into module code has returned with
// registers the C convention makes it keep changed (host/register_watch.h:
// what changed), before `module(false)`; the host has put them back and
// keeps a registers breach when it returns. `module_left`, when set, is
// called in place of `module(false)`, with whether an exception unwinds out
// of the call (the host knows it from the call's watch: no question to the
// C++ runtime per call).
// `livelock` is called when the host's own delivery loop stops a module
// that posts events for one sample clock without end (EventLivelock: what
// the text says), before the host throws it.
struct BorderObserver {
    void (*module)(bool entering) = nullptr;
    void (*host)(bool entering) = nullptr;
    void (*registers)(const char* changed) = nullptr;
    void (*livelock)(const char* text) = nullptr;
    void (*module_left)(bool by_exception) = nullptr;
};
void SetBorderObserver(const BorderObserver& observer);

// The most events the module posted that one block delivers at one sample
// clock (DspHalf::RunUntil, DspHalf::ProcessBlock, DspSession::Process). An
// event delivered may post another for the same clock, and that one another:
// a module that goes on past this bound would keep the host's delivery loop
// from ever reaching the next sample. No sound module comes near it: a host
// delivers a handful of events at one sample, and posting thousands for one
// sample has no use. The 16,385th stops the loop with EventLivelock.
inline constexpr uint32_t kMostEventsAtOneClock = 16384;

// What the host throws when a block's delivery at one clock passes
// kMostEventsAtOneClock; nothing more is delivered. what() names the clock
// and the event that would have passed the bound (its type; for
// EV_PIN_STATUS its pin). It is thrown from host code between calls into the
// module (never through module code).
class EventLivelock : public std::runtime_error {
public:
    EventLivelock(const std::string& text, uint32_t clock) : std::runtime_error(text), clock_(clock) {}
    uint32_t clock() const { return clock_; }

private:
    uint32_t clock_;
};
// The text of EventLivelock for `next`, the event past the bound at `clock`;
// tells the border observer's `livelock` and throws.
[[noreturn]] void StopEventLivelock(const SEEvent& next, uint32_t clock);

// What one half of the module looks like to the host.
class HalfState {
public:
    virtual ~HalfState() = default;
    Host& host() const { return *host_; }
    bool closed() const { return closed_; }
    Half kind() const { return kind_; }

protected:
    friend class Host;
    HalfState(Host* host, Half kind, const void* record) : host_(host), kind_(kind), record_address_(record) {}
    Host* host_;
    Half kind_;
    const void* record_address_;
    bool closed_ = false;
    // The thread of the latest host call on the half (a token of it).
    std::atomic<uintptr_t> driver_{0};
    // That thread's token while its callbacks may take the short path
    // (nothing records, no script, no makeModule running, no border
    // observer), else 0.
    std::atomic<uintptr_t> short_path_{0};
};

class DspHalf : public HalfState {
public:
    SEModuleRecord* record() const { return record_; }

    // The dispatcher, called through the record. DSPOP_SET_BLOCK_SIZE also
    // sets the host's block (value > 0); DSPOP_OPEN and DSPOP_CLOSE end the
    // buffers handed out before.
    intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float fvalue = 0.0f);
    intptr_t Open() { return Dispatch(DSPOP_OPEN); }
    // DSPOP_CLOSE; the record is gone afterwards.
    intptr_t Close();
    // DSPOP_DESCRIBE_PIN: the module fills a record the host lends for the
    // call (a copy of *properties, not cleared first), copied back after it.
    bool DescribePin(int32_t index, SEPinProperties* properties);
    // The record's process entry, called as SEProcessBlockFn (se_abi.h): the
    // half object, then the part of the block to do; then the guard zones
    // before the pin buffers' blocks are checked (the page after each block
    // is protected: a touch there is a breach of its own). Without a part:
    // the whole announced block (offset 0, buffers.block() samples), logged
    // with index and value 0 as ever. With one: logged with index =
    // buffer_offset, value = sample_count.
    intptr_t Process();
    intptr_t Process(int32_t buffer_offset, int32_t sample_count);
    // The record's event entry, with the half object and the event in storage
    // lent for the call.
    void Deliver(SEEvent event);
    // Delivers, in time order, every queued event stamped at or before
    // `clock`, moving the sample clock forward to each event's stamp first
    // (an event stamped before the clock is delivered at the clock); then
    // moves the clock forward to `clock`. The clock never runs backwards.
    // More than kMostEventsAtOneClock events at one clock: EventLivelock.
    void RunUntil(uint32_t clock);
    // One block of `samples` samples (1 up to buffers.block()) from the
    // sample clock, as a host plays it: split at the stamps of the events the
    // half posted, each delivered with the clock at its stamp (RunUntil)
    // before the part of the block that begins there is processed
    // (Process(buffer_offset, sample_count)); an event posted during a part
    // for a sample that part already did is delivered before the next part,
    // at the clock. The clock then stands after the block. Answers the
    // process calls made; none when the half is closed or `samples` is out of
    // range.
    int32_t ProcessBlock(int32_t samples);

    // Answers of the host.
    int32_t pin_count = 0;
    uint32_t sample_clock = 0;
    intptr_t idle_answer = 0;   // DH_IDLE
    intptr_t send_answer = 0;   // DH_PIN_SEND, DH_PIN_SEND_TIMED
    intptr_t query_answer = 0;  // DH_PIN_QUERY
    // Buffers handed out for DH_GET_PIN_BUFFER, by DSP pin index; a test may
    // fill one (buffers.Get) before the module asks for it.
    PinBuffers buffers{host_};
    bool buffers_null = false;  // answer 0 for DH_GET_PIN_BUFFER instead
    std::map<int32_t, uint32_t> base_clocks;  // DH_GET_BUFFER_BASE_CLOCK, 0 when absent
    // Events posted with DH_POST_EVENT, in the order posted, not yet delivered.
    std::vector<SEEvent> queue;
    // Events posted with DH_POST_EVENT for a clock that had passed: the
    // event, the host's sample clock at the post and the callback's seq.
    struct LatePost {
        SEEvent event;
        uint32_t clock;
        uint64_t seq;
    };
    std::vector<LatePost> late_posts;
    // The record's process field as the host read it inside the last
    // DH_PROCESS_CHANGED (a host may read it there, at once), and how many
    // the half has sent.
    SEProcessFn process_at_announce = nullptr;
    uint64_t process_announcements = 0;
    // Process calls so far.
    uint64_t process_calls() const { return process_calls_; }

private:
    friend class Host;
    DspHalf(Host* host, SEModuleRecord* record) : HalfState(host, Half::Dsp, record), record_(record) {}
    intptr_t Answer(int32_t opcode, int32_t index, int32_t value, void* ptr, uint64_t seq);
    intptr_t CallProcess(bool logged_part, int32_t buffer_offset, int32_t sample_count);
    SEModuleRecord* record_;
    uint64_t process_calls_ = 0;
};

class GuiHalf : public HalfState {
public:
    SEGUIRecord* record() const { return record_; }

    int32_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                     float fvalue = 0.0f);
    int32_t Start(bool flag = false) { return Dispatch(GUIOP_START, flag ? 1 : 0); }
    int32_t PinChanged(int32_t index) { return Dispatch(GUIOP_PIN_CHANGED, index); }
    int32_t Close();

    // Pin values as the host holds them: one 4-byte cell per index.
    void SetFloat(int32_t index, float v);
    void SetInt(int32_t index, int32_t v) {
        if (index >= 0 && static_cast<size_t>(index) < cells.size()) {
            cells[static_cast<size_t>(index)] = static_cast<uint32_t>(v);
            ViewCells();
        } else {
            SetIntGrowing(index, v);
        }
    }
    uint32_t Bits(int32_t index) const {
        return index >= 0 && static_cast<size_t>(index) < cells.size() ? cells[static_cast<size_t>(index)] : 0;
    }
    // A read of an index beyond the cells writes nothing into the module's cell.
    std::vector<uint32_t> cells = std::vector<uint32_t>(16, 0u);

    std::map<int32_t, std::string> texts;           // GH_PIN_READ_TEXT (lent for the host call), GH_PIN_WRITE_TEXT
    std::map<int32_t, std::u16string> wide_texts;   // GH_PIN_READ_WIDE_TEXT
    // GH_PIN_WRITE_TEXT is read up to its NUL, and never past this many
    // bytes: a text with no NUL within them is kept cut there and noted
    // (the pin and the callback's seq).
    static constexpr size_t kMostWrittenText = 64 * 1024;
    struct UnterminatedText {
        int32_t index;
        uint64_t seq;
    };
    std::vector<UnterminatedText> unterminated_texts;
    intptr_t request_answer = 0;                    // GH_REQUEST_8, 18, 19 and GH_QUERY_20

private:
    friend class Host;
    GuiHalf(Host* host, SEGUIRecord* record) : HalfState(host, Half::Gui, record), record_(record) {}
    intptr_t Answer(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue, uint64_t seq);
    // SetInt beyond the cells: they grow to hold the index (none for a
    // negative one).
    void SetIntGrowing(int32_t index, int32_t v);
    SEGUIRecord* record_;
    // `cells` as the short path reads it, taken again at every host call and
    // every SetFloat or SetInt.
    uint32_t* cell_data_ = nullptr;
    size_t cell_count_ = 0;
    void ViewCells() {
        cell_data_ = cells.data();
        cell_count_ = cells.size();
    }
};

class Host {
public:
    explicit Host(ModuleApi api);
    ~Host();  // closes every half still open
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const ModuleApi& api() const { return api_; }

    // The exports, logged.
    int32_t GetModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor);
    void* MakeModule(int32_t moduleIndex, int32_t type, intptr_t hostValue);

    // makeModule(0, MT_DSP or MT_GUI) with this host's callback; null when the
    // module answers null. The half stays owned by the host.
    DspHalf* MakeDsp(intptr_t hostValue = 0x484F5354);
    GuiHalf* MakeGui(intptr_t hostValue = 0x484F5354);

    // Recording: the calls are kept in the log and reported to on_log. On
    // when a host is made; a host that nobody reads turns it off.
    void set_recording(bool on);
    bool recording() const { return recording_; }
    // Every call so far, in order of their start: the latest of them, at most
    // the limit set_log_limit sets (older ones are dropped, half the log at a
    // time).
    const std::vector<Call>& log() const { return log_; }
    void ClearLog();
    void set_log_limit(size_t calls) { log_limit_ = calls < 2 ? 2 : calls; }
    // Called with every call once it is logged; a returned call (answer set)
    // is reported again after it returns. For tracing.
    std::function<void(const Call&)> on_log;

    // Scripting: runs for every callback before the host's own answer. It
    // may call the module again (re-entrant calls); an answer it gives
    // replaces the host's own, which is then not computed at all.
    std::function<std::optional<intptr_t>(const Call&, void* ptr)> on_callback;

    // Every breach of the host contract seen so far, oldest first (at most
    // kBreachLimit; the rest are dropped). Read on the thread that drives the
    // module.
    const std::vector<Breach>& breaches() const;
    void ClearBreaches();
    static constexpr size_t kBreachLimit = 4096;
    // Called with every breach as it is kept, on the driving thread.
    std::function<void(const Breach&)> on_breach;

    // The callback this host hands to makeModule.
    static intptr_t SE_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float fvalue);

private:
    friend class DspHalf;
    friend class GuiHalf;
    struct Frame;
    struct PendingMake;

    // One call in the log: Begin answers its position (counted from the
    // host's first call, not from the log's start), kNotLogged while nothing
    // records (told inline: no call made for it on the quiet path).
    size_t Begin(Direction direction, Half half, Entry entry, const void* record, int32_t opcode, int32_t index,
                 int32_t value, intptr_t ptr, float fvalue, uint64_t seq, const BreachKind* breach = nullptr) {
        if (!recording_) return detail::kNotLogged;
        return BeginLogged(direction, half, entry, record, opcode, index, value, ptr, fvalue, seq, breach);
    }
    // `handed`, when given, holds what a read handed to the module (the
    // handed_ fields of Call).
    void End(size_t position, intptr_t answer, const Call* handed = nullptr) {
        if (position != detail::kNotLogged) EndLogged(position, answer, handed);
    }
    size_t BeginLogged(Direction direction, Half half, Entry entry, const void* record, int32_t opcode, int32_t index,
                       int32_t value, intptr_t ptr, float fvalue, uint64_t seq, const BreachKind* breach);
    void EndLogged(size_t position, intptr_t answer, const Call* handed);
    Call* Logged(size_t position);
    uint64_t NextSeq() { return detail::StepCounter(next_seq_); }
    void UpdateQuiet();
    // Sets the half's driving thread and whether its callbacks take the short path.
    void Drive(HalfState* half, uintptr_t thread);

    // makeModule(0, type) and the half of its record (MakeDsp, MakeGui).
    template <class HalfType>
    HalfType* MakeHalf(int32_t type, intptr_t hostValue);
    // A record that its close opcode has ended.
    void Forget(HalfState* half);
    // Adds a breach seen on the driving thread.
    void Keep(Breach breach);
    // Adds the fp-env breach of a host call that left the environment changed.
    void KeepFpChange(const Frame& frame, const std::string& change);
    void KeepRegisterChange(const Frame& frame, const std::string& change);
    // Adds a breach seen on another thread: kept at the next host call.
    void KeepFromAnyThread(Breach breach);
    void TakePending() const;
    // `ending`: the host call that just returned, which a fault at a pin
    // buffer's fence is said to be made in.
    void TakeLentFaults(const Frame* ending = nullptr);

    template <class Record>
    intptr_t CallDispatcher(HalfState* half, Record* record, int32_t close_opcode, int32_t opcode, int32_t index,
                            int32_t value, void* ptr, float fvalue);
    static intptr_t SlowCallback(HalfState* half, void* record, int32_t opcode, int32_t index, int32_t value,
                                 void* ptr, float fvalue);
    intptr_t Answer(HalfState* half, void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                    float fvalue);
    intptr_t AnswerBreach(Frame* frame, void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                          float fvalue);
    // Storage for `bytes` that ends with the innermost host call.
    void* LendForCall(size_t bytes, const char* what, int32_t number, int32_t opcode, Half half, uint64_t seq);
    void RetireLent(Frame* frame);

    ModuleApi api_;
    bool recording_ = true;
    bool quiet_ = false;  // nothing records and no makeModule runs: the short callback path
    int making_ = 0;      // makeModule calls running
    std::vector<Call> log_;
    size_t log_base_ = 0;  // calls dropped from the log's front
    size_t log_limit_ = size_t{1} << 18;
    std::atomic<uint64_t> next_seq_{0};
    std::vector<std::unique_ptr<HalfState>> halves_;
    std::vector<PendingMake> pending_make_;
    mutable std::vector<Breach> breaches_;
    mutable std::mutex pending_mutex_;
    mutable std::vector<Breach> pending_;  // from other threads
    mutable std::atomic<bool> has_pending_{false};
    Frame* innermost_ = nullptr;  // the host call running on the driving thread
    struct Loan {
        void* block;
        LentInfo info;
    };
    std::vector<Loan> loans_;  // lent for the calls running, innermost last
};

}  // namespace standin

#endif  // HOST_HOST_H
