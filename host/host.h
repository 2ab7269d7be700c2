// The host stand-in: drives a module's halves only through their C records
// and answers their callbacks, recording every call in both directions.
//
// It keeps, per DSP half, the pin count, the sample clock, pin buffers with
// their base clocks and a queue of posted events; per GUI half, pin values in
// 4-byte cells by index and pin texts. A test can script answers and make
// re-entrant calls from inside a callback (Host::on_callback).
#ifndef HOST_HOST_H
#define HOST_HOST_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/call_log.h"
#include "host/module_library.h"
#include "se_sdk2/se_abi.h"

namespace sehost {

class Host;

// Tells a probe where code runs, for tools that count what module code does:
// `module` is called with true just before the host hands control to module
// code (an export or a record entry) and with false once that call has
// returned; `host` with true when module code enters the host callback and
// with false as the callback returns. Unset by default; one per process.
struct BorderObserver {
    void (*module)(bool entering) = nullptr;
    void (*host)(bool entering) = nullptr;
};
void SetBorderObserver(const BorderObserver& observer);

// What one half of the module looks like to the host.
class HalfState {
public:
    virtual ~HalfState() = default;
    Host& host() const { return *host_; }
    bool closed() const { return closed_; }

protected:
    friend class Host;
    explicit HalfState(Host* host) : host_(host) {}
    Host* host_;
    bool closed_ = false;
};

class DspHalf : public HalfState {
public:
    SEModuleRecord* record() const { return record_; }

    // The dispatcher, called through the record.
    intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float fvalue = 0.0f);
    intptr_t Open() { return Dispatch(DSPOP_OPEN); }
    // DSPOP_CLOSE; the record is gone afterwards.
    intptr_t Close();
    // DSPOP_DESCRIBE_PIN into the host's record (not cleared first).
    bool DescribePin(int32_t index, SEPinProperties* properties);
    // The record's process entry, with the half object.
    intptr_t Process();
    // The record's event entry, with the half object.
    void Deliver(SEEvent event);
    // Delivers, in time order, every queued event stamped at or before
    // `clock`, setting the sample clock to each event's stamp first; then
    // sets the clock to `clock`.
    void RunUntil(uint32_t clock);

    // Answers of the host.
    int32_t pin_count = 0;
    uint32_t sample_clock = 0;
    intptr_t idle_answer = 0;   // DH_IDLE
    intptr_t send_answer = 0;   // DH_PIN_SEND, DH_PIN_SEND_TIMED
    intptr_t query_answer = 0;  // DH_PIN_QUERY
    // Buffers handed out for DH_GET_PIN_BUFFER, by DSP pin index; a pin
    // without one gets a new buffer of `buffer_samples` zeros.
    std::map<int32_t, std::vector<float>> buffers;
    int32_t buffer_samples = 1024;
    bool buffers_null = false;  // answer 0 for DH_GET_PIN_BUFFER instead
    std::map<int32_t, uint32_t> base_clocks;  // DH_GET_BUFFER_BASE_CLOCK, 0 when absent
    // Events posted with DH_POST_EVENT, in the order posted, not yet delivered.
    std::vector<SEEvent> queue;

private:
    friend class Host;
    DspHalf(Host* host, SEModuleRecord* record) : HalfState(host), record_(record) {}
    intptr_t Answer(const Call& call, void* ptr);
    SEModuleRecord* record_;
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
    void SetInt(int32_t index, int32_t v);
    float GetFloat(int32_t index) const;
    int32_t GetInt(int32_t index) const;
    uint32_t Bits(int32_t index) const;
    // A read of an index beyond the cells writes nothing into the module's cell.
    std::vector<uint32_t> cells = std::vector<uint32_t>(16, 0u);

    std::map<int32_t, std::string> texts;           // GH_PIN_READ_TEXT, GH_PIN_WRITE_TEXT
    std::map<int32_t, std::u16string> wide_texts;   // GH_PIN_READ_WIDE_TEXT
    intptr_t request_answer = 0;                    // GH_REQUEST_8, 18, 19 and GH_QUERY_20

private:
    friend class Host;
    GuiHalf(Host* host, SEGUIRecord* record) : HalfState(host), record_(record) {}
    intptr_t Answer(const Call& call, void* ptr);
    SEGUIRecord* record_;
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

    // Every call so far, in order of their start.
    const std::vector<Call>& log() const { return log_; }
    void ClearLog() { log_.clear(); }
    // Room for this many calls without growing (for code that must not see
    // the host allocate).
    void ReserveLog(size_t calls) { log_.reserve(calls); }
    // Called with every call once it is logged; a returned call (answer set)
    // is reported again after it returns. For tracing.
    std::function<void(const Call&)> on_log;

    // Scripting: runs for every callback before the host's own answer. It
    // may call the module again (re-entrant calls); an answer it gives
    // replaces the host's own, which is then not computed at all.
    std::function<std::optional<intptr_t>(const Call&, void* ptr)> on_callback;

    // The callback this host hands to makeModule.
    static intptr_t SE_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float fvalue);

    // Log helpers for the halves: Begin answers the log position.
    size_t Begin(Direction direction, Half half, Entry entry, const void* record, int32_t opcode, int32_t index,
                 int32_t value, intptr_t ptr, float fvalue);
    void End(size_t position, intptr_t answer);
    // A record that its close opcode has ended: callbacks with it are no
    // longer answered as that half's.
    void Forget(const void* record);

private:
    intptr_t Answer(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue);

    ModuleApi api_;
    std::vector<Call> log_;
    uint64_t next_seq_ = 0;
    std::vector<std::unique_ptr<HalfState>> halves_;
    std::map<const void*, HalfState*> by_record_;
    friend class DspHalf;
    friend class GuiHalf;
};

}  // namespace sehost

#endif  // HOST_HOST_H
