// A DSP session: drives a DSP half through its audio pins the way a host
// does. In this order: the sample rate, the block size and the open
// (DSPOP_SET_SAMPLE_RATE, DSPOP_SET_BLOCK_SIZE, DSPOP_OPEN); then blocks of
// any size up to the announced one, each split at the time stamps of the
// events due in it (every event is delivered with the host's sample clock at
// its stamp, then the next part of the block is processed with its offset:
// the process entry is called as SEProcessBlockFn, se_abi.h); pin values and
// status changes (EV_PIN_STATUS) at chosen sample clocks; a new rate or block
// size with another open; the close.
//
// Input pin buffers carry the caller's signal; output buffers are filled with
// kUnwritten (a NaN pattern that no arithmetic makes) before each block, so
// that a sample the module did not write can be told apart. After a block,
// Report tells per output pin how many samples were written and the NaN,
// infinite and subnormal samples, per input pin whether its buffer was
// changed.
//
// Which DSP pins are audio inputs and outputs follows from the pin
// descriptions, bound as the framework's Open binds them (MapDspPins).
//
// Per block nothing allocates: the buffers, the base clocks and room for
// kEventRoom queued events (the host's and the module's posted ones) are
// made at Open and when events are queued.
#ifndef HOST_DSP_SESSION_H
#define HOST_DSP_SESSION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/call_log.h"
#include "host/host.h"
#include "se_sdk2/se_abi.h"

namespace standin {

// One DSP pin as the framework's Open binds it to a description.
struct DspPin {
    int32_t index = 0;         // the DSP pin index (DH_ calls, EV_PIN_STATUS)
    int32_t description = -1;  // the description it is bound to; -1 when none reaches it
    bool repeated = false;     // bound by IO_REPEAT_LAST of the last description
    int32_t direction = DR_IN;
    int32_t datatype = 1;      // 1 (stores nothing) when no description reaches it
    void* variable = nullptr;  // the module's storage for the value (null for a repeated pin)
    bool IsAudio() const { return datatype == DT_FSAMPLE; }
    bool IsAudioInput() const { return IsAudio() && direction == DR_IN; }
    bool IsAudioOutput() const { return IsAudio() && direction == DR_OUT; }
};

// The descriptions 0, 1, 2, ... through DspHalf::DescribePin, each into a
// cleared record, until the module answers 0 or `limit` are read.
std::vector<SEPinProperties> ReadDescriptions(DspHalf& dsp, int32_t limit = 4096);

// The DSP pins of a half that the host gives `pin_count` pins, bound in order
// to the descriptions that get a DSP pin (SEGetsDspPin); when the last
// description read has IO_REPEAT_LAST, the pins left over get its direction
// and data type.
std::vector<DspPin> MapDspPins(const std::vector<SEPinProperties>& descriptions, int32_t pin_count);

class DspSession {
public:
    // What an output buffer holds before each block: a quiet NaN with a
    // payload that no arithmetic on numbers makes.
    static constexpr uint32_t kUnwritten = 0x7FD1A7EDu;
    // Queued events (the host's pin values and statuses, the module's posted
    // events) that fit without allocating.
    static constexpr size_t kEventRoom = 4096;

    // `dsp` is a made half whose pin_count (the DH_GET_PIN_COUNT answer) is
    // set; `descriptions` are its pin descriptions. Nothing is called yet.
    DspSession(DspHalf& dsp, const std::vector<SEPinProperties>& descriptions);
    DspSession(const DspSession&) = delete;
    DspSession& operator=(const DspSession&) = delete;

    // Called right before each call into the module (dispatcher, process,
    // event), for a guard that names the call it is in; none by default.
    // For a process call `index` and `value` are the buffer offset and the
    // sample count.
    using Announce = void (*)(void* context, Entry entry, int32_t opcode, int32_t index, int32_t value);
    void SetAnnounce(Announce announce, void* context) {
        announce_ = announce;
        announce_context_ = context;
    }

    // DSPOP_SET_SAMPLE_RATE, DSPOP_SET_BLOCK_SIZE (block_size > 0), DSPOP_OPEN.
    // Called again, it announces the new rate and block size and opens again:
    // the module binds its pins to new buffers. The sample clock goes on.
    void Open(float sample_rate, int32_t block_size);
    // DSPOP_CLOSE; the half is gone afterwards. Nothing when it is closed.
    void Close();
    bool opened() const { return opened_ && !dsp_.closed(); }

    DspHalf& dsp() { return dsp_; }
    float sample_rate() const { return rate_; }
    int32_t block_size() const { return block_; }
    const std::vector<DspPin>& pins() const { return pins_; }
    // The DSP indices of the audio inputs and outputs, in pin order.
    const std::vector<int32_t>& audio_inputs() const { return inputs_; }
    const std::vector<int32_t>& audio_outputs() const { return outputs_; }

    // The signal of audio input `input` (counted among the audio inputs from
    // 0) for the blocks to come: an array of at least each block's samples,
    // read at every Process; null is silence. The caller keeps it valid
    // until the block's Report.
    void SetInput(size_t input, const float* samples);

    // Writes a value into the pin's variable now: 2 bytes for DT_CHOICE, 1
    // for data type 4, else the 4 bytes of the cell. False (nothing written)
    // when the pin has no variable or no such pin exists.
    bool WriteVariable(int32_t pin, uint32_t cell);
    // At sample clock `clock`: the value written into the pin's variable,
    // then EV_PIN_STATUS with `status` delivered for the pin. False when the
    // pin has no variable.
    bool QueuePinValue(int32_t pin, uint32_t cell, uint32_t clock, int32_t status);
    // EV_PIN_STATUS with `status` for DSP pin `pin` at sample clock `clock`.
    void QueueStatus(int32_t pin, int32_t status, uint32_t clock);

    // One block of `samples` samples (1 up to the announced block size), from
    // the current sample clock: inputs copied in, outputs filled with
    // kUnwritten, the base clocks set to the block's first sample; then the
    // events due and the process calls, split at every stamp. False (nothing
    // done) when the half is not open or `samples` is out of range.
    bool Process(int32_t samples);

    // What one pin's buffer shows after the latest Process.
    struct PinReport {
        int32_t samples = 0;     // the block's samples
        int32_t written = 0;     // of them, not kUnwritten (outputs)
        int32_t unwritten = 0;   // of them, still kUnwritten (outputs)
        int32_t beyond = 0;      // samples after the block's, up to the announced size, not kUnwritten (outputs)
        bool changed = false;    // an input buffer no longer holds the signal given
        int32_t nan = 0;         // NaN samples other than kUnwritten (outputs)
        int32_t infinite = 0;    // (outputs)
        int32_t subnormal = 0;   // (outputs)
    };
    PinReport Report(int32_t pin) const;  // the counts of an output, `changed` of an input

    // The pin's buffer (block_size() samples), or null for a pin without one.
    const float* Buffer(int32_t pin) const;

    // The sample clock of the next block's first sample.
    uint32_t clock() const { return clock_; }
    // Sets it: where a host's clock stands when the session begins (0
    // unless set), or between blocks. The 32-bit clock wraps: a stamp
    // counts as ahead of it for up to 2^31 samples.
    void SetClock(uint32_t clock);
    // Process calls made by the session; events delivered after their stamp
    // (posted, during a process call, for a sample that call already did; or
    // queued for a clock that had passed): each with the clock at its stamp.
    uint64_t process_calls() const { return process_calls_; }
    uint64_t late_events() const { return late_events_; }

private:
    bool InputChanged(int32_t pin, const float* buffer) const;
    struct HostEvent {
        uint32_t stamp;
        int32_t pin;
        int32_t status;
        bool has_value;
        uint32_t cell;
    };
    void Say(Entry entry, int32_t opcode, int32_t index, int32_t value = 0) {
        if (announce_ != nullptr) announce_(announce_context_, entry, opcode, index, value);
    }
    void QueueHost(const HostEvent& event);
    void DeliverDue(uint32_t now);
    bool NextStamp(uint32_t now, uint32_t* stamp) const;
    void Bind();

    DspHalf& dsp_;
    std::vector<DspPin> pins_;
    std::vector<int32_t> inputs_, outputs_;
    Announce announce_ = nullptr;
    void* announce_context_ = nullptr;
    bool opened_ = false;
    float rate_ = 0.0f;
    int32_t block_ = 0;
    uint32_t clock_ = 0;
    int32_t last_samples_ = 0;
    uint64_t process_calls_ = 0;
    uint64_t late_events_ = 0;
    // By audio input / output: the pin buffers (valid from Open to the next
    // open or close), the base clock entries, the signals given.
    std::vector<float*> input_buffers_, output_buffers_;
    std::vector<const float*> sources_;
    std::vector<uint32_t*> base_clocks_;
    // The host's events in time order (equal stamps in the order queued),
    // from host_next_ on still to come.
    std::vector<HostEvent> host_events_;
    size_t host_next_ = 0;
};

}  // namespace standin

#endif  // HOST_DSP_SESSION_H
