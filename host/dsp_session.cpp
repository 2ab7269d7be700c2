/*
 * Drives one DSP half as a host would: it opens it, feeds it blocks of samples with events at
 * their exact sample, and closes it. Open ends in Bind, which fetches the pin buffers; Process
 * then cuts each block at the event stamps, with DeliverDue sending what is due and NextStamp
 * finding the next cut. Events come from two queues, the session's sorted one and the half's own.
 * clock_ is the stamp of the next block's first sample. Process fills the outputs with a marker,
 * which Report later reads to judge the last block.
 */
#include "host/dsp_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace standin {

namespace {

// True when stamp a comes before b on the 32-bit sample clock, which wraps.
inline bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself, which comparing floats would
// not.
inline uint32_t Bits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

}  // namespace

// Stops at the first index the module does not describe, so position k in the result is
// description k; limit bounds a module that never refuses.
std::vector<SEPinProperties> ReadDescriptions(DspHalf& dsp, int32_t limit) {
    std::vector<SEPinProperties> descriptions;
    for (int32_t i = 0; i < limit; ++i) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        if (!dsp.DescribePin(i, &p)) break;
        descriptions.push_back(p);
    }
    return descriptions;
}

// Example: four pins and descriptions 0 (DSP pin), 1 (none), 2 (DSP pin, IO_REPEAT_LAST). Pin 0
// gets description 0, pin 1 gets 2, and pins 2 and 3 repeat 2.
std::vector<DspPin> MapDspPins(const std::vector<SEPinProperties>& descriptions, int32_t pin_count) {
    std::vector<DspPin> pins(pin_count > 0 ? static_cast<size_t>(pin_count) : 0u);
    for (size_t k = 0; k < pins.size(); ++k) pins[k].index = static_cast<int32_t>(k);
    // As the framework's Open: each description that gets a DSP pin takes
    // the next one, while pins are left.
    size_t i = 0;
    size_t j = 0;
    for (; j < descriptions.size(); ++j) {
        if (i >= pins.size()) break;
        const SEPinProperties& p = descriptions[j];
        if (!SEGetsDspPin(p.flags)) continue;
        DspPin& pin = pins[i++];
        pin.description = static_cast<int32_t>(j);
        pin.direction = p.direction;
        pin.datatype = p.datatype;
        pin.variable = p.variable;
    }
    // j - 1 is the last description looked at. If the pins ran out first, i is already at the end
    // and nothing is repeated.
    if (j > 0) {
        const SEPinProperties& last = descriptions[j - 1];
        if (SEGetsDspPin(last.flags) && (last.flags & IO_REPEAT_LAST) != 0) {
            for (; i < pins.size(); ++i) {
                DspPin& pin = pins[i];
                pin.description = static_cast<int32_t>(j - 1);
                pin.repeated = true;
                pin.direction = last.direction;
                pin.datatype = last.datatype;
                // Repeats have no variable of their own, so WriteVariable and QueuePinValue refuse
                // them.
                pin.variable = nullptr;
            }
        }
    }
    return pins;
}

DspSession::DspSession(DspHalf& dsp, const std::vector<SEPinProperties>& descriptions)
    : dsp_(dsp), pins_(MapDspPins(descriptions, dsp.pin_count)) {
    for (const DspPin& pin : pins_) {
        if (pin.IsAudioInput()) inputs_.push_back(pin.index);
        if (pin.IsAudioOutput()) outputs_.push_back(pin.index);
    }
    // sources_ and input_buffers_ run parallel to inputs_, and output_buffers_ to outputs_; the
    // buffers stay null until Bind.
    sources_.assign(inputs_.size(), nullptr);
    input_buffers_.assign(inputs_.size(), nullptr);
    output_buffers_.assign(outputs_.size(), nullptr);
    host_events_.reserve(kEventRoom);
    dsp_.queue.reserve(kEventRoom);
}

void DspSession::Open(float sample_rate, int32_t block_size) {
    if (dsp_.closed()) return;
    rate_ = sample_rate;
    if (block_size > 0) block_ = block_size;
    Say(Entry::Dispatcher, DSPOP_SET_SAMPLE_RATE, 0);
    dsp_.Dispatch(DSPOP_SET_SAMPLE_RATE, 0, 0, nullptr, sample_rate);
    Say(Entry::Dispatcher, DSPOP_SET_BLOCK_SIZE, 0);
    dsp_.Dispatch(DSPOP_SET_BLOCK_SIZE, 0, block_size);
    // Set before the half opens, so that what the module does while opening already sees the
    // session's clock.
    dsp_.sample_clock = clock_;
    Say(Entry::Dispatcher, DSPOP_OPEN, 0);
    dsp_.Open();
    opened_ = true;
    Bind();
}

void DspSession::Bind() {
    // The buffers the module was handed at open (or, for a pin it did not
    // ask for, the one it would get); the base clock of every audio pin.
    base_clocks_.clear();
    for (size_t k = 0; k < inputs_.size(); ++k) input_buffers_[k] = dsp_.buffers.Get(inputs_[k]);
    for (size_t k = 0; k < outputs_.size(); ++k) output_buffers_[k] = dsp_.buffers.Get(outputs_[k]);
    for (const DspPin& pin : pins_) {
        if (!pin.IsAudio()) continue;
        uint32_t& base = dsp_.base_clocks[pin.index];
        base = clock_;
        // Process writes through these pointers for every block, so the entries must not move
        // while the session is open.
        base_clocks_.push_back(&base);
    }
    const size_t block = static_cast<size_t>(dsp_.buffers.block());
    for (float* buffer : input_buffers_) std::memset(buffer, 0, block * sizeof(float));
    last_samples_ = 0;
}

void DspSession::Close() {
    if (dsp_.closed()) return;
    Say(Entry::Dispatcher, DSPOP_CLOSE, 0);
    dsp_.Close();
    opened_ = false;
    std::fill(input_buffers_.begin(), input_buffers_.end(), nullptr);
    std::fill(output_buffers_.begin(), output_buffers_.end(), nullptr);
    base_clocks_.clear();
}

// Queued events keep their stamps. After a jump from 0 to 500, an event stamped 100 goes out at
// the next block's start and counts as late.
void DspSession::SetClock(uint32_t clock) {
    clock_ = clock;
    dsp_.sample_clock = clock;
}

// The pointer is kept, not the samples: they must stay valid and unchanged through Process and any
// Report on this input. input counts audio inputs only; it is not a pin index.
void DspSession::SetInput(size_t input, const float* samples) {
    if (input < sources_.size()) sources_[input] = samples;
}

// Writes only as many bytes as the datatype has, so memory behind a narrow variable stays
// untouched: for DT_CHOICE, cell 0x00012345 stores 0x2345.
bool DspSession::WriteVariable(int32_t pin, uint32_t cell) {
    if (pin < 0 || static_cast<size_t>(pin) >= pins_.size()) return false;
    void* variable = pins_[static_cast<size_t>(pin)].variable;
    if (variable == nullptr) return false;
    switch (static_cast<uint32_t>(pins_[static_cast<size_t>(pin)].datatype)) {
        case DT_CHOICE: {
            const int16_t v = static_cast<int16_t>(cell);
            std::memcpy(variable, &v, sizeof v);
            break;
        }
        case 4: {
            const int8_t v = static_cast<int8_t>(cell);
            std::memcpy(variable, &v, sizeof v);
            break;
        }
        default:
            std::memcpy(variable, &cell, sizeof cell);
    }
    return true;
}

void DspSession::QueueHost(const HostEvent& event) {
    // Consumed ones make room first; then in time order, after equal stamps.
    if (host_next_ > 0) {
        host_events_.erase(host_events_.begin(), host_events_.begin() + static_cast<std::ptrdiff_t>(host_next_));
        host_next_ = 0;
    }
    // Before orders stamps properly only while they lie less than 2^31 samples apart, so the queue
    // must not span more.
    const auto at = std::upper_bound(host_events_.begin(), host_events_.end(), event,
                                     [](const HostEvent& a, const HostEvent& b) { return Before(a.stamp, b.stamp); });
    host_events_.insert(at, event);
}

bool DspSession::QueuePinValue(int32_t pin, uint32_t cell, uint32_t clock, int32_t status) {
    if (pin < 0 || static_cast<size_t>(pin) >= pins_.size() || pins_[static_cast<size_t>(pin)].variable == nullptr)
        return false;
    // The cell waits in the event and reaches the variable only at delivery, so samples before
    // clock still see the old value.
    QueueHost(HostEvent{clock, pin, status, true, cell});
    return true;
}

void DspSession::QueueStatus(int32_t pin, int32_t status, uint32_t clock) {
    QueueHost(HostEvent{clock, pin, status, false, 0});
}

bool DspSession::NextStamp(uint32_t now, uint32_t* stamp) const {
    bool found = false;
    uint32_t best = 0;
    if (host_next_ < host_events_.size()) {
        best = host_events_[host_next_].stamp;
        found = true;
    }
    // The half's queue is in posting order, not time order, so all of it is searched; the host's
    // is sorted and its head is enough.
    for (const SEEvent& e : dsp_.queue) {
        if (!found || Before(e.time_stamp, best)) {
            best = e.time_stamp;
            found = true;
        }
    }
    (void)now;
    *stamp = best;
    return found;
}

// Runs until nothing stamped at or before now is left, including what a delivery posts meanwhile,
// unless the half closes.
void DspSession::DeliverDue(uint32_t now) {
    for (;;) {
        // The earliest due event: the host's first on equal stamps, the
        // module's in the order posted.
        const HostEvent* host = host_next_ < host_events_.size() ? &host_events_[host_next_] : nullptr;
        if (host != nullptr && Before(now, host->stamp)) host = nullptr;
        auto posted = dsp_.queue.end();
        for (auto it = dsp_.queue.begin(); it != dsp_.queue.end(); ++it) {
            if (Before(now, it->time_stamp)) continue;
            if (posted == dsp_.queue.end() || Before(it->time_stamp, posted->time_stamp)) posted = it;
        }
        if (host == nullptr && posted == dsp_.queue.end()) break;
        if (dsp_.closed()) return;
        // With both stamped 100 the host's goes first; a module event stamped 99 goes before it.
        const bool take_host =
            host != nullptr && (posted == dsp_.queue.end() || !Before(posted->time_stamp, host->stamp));
        SEEvent event{};
        if (take_host) {
            // Copied, and counted as consumed, before delivery: an event queued during delivery
            // may erase or move the entries.
            const HostEvent h = *host;
            ++host_next_;
            // Written before the status event goes out, so the module finds the new value when it
            // handles it.
            if (h.has_value) WriteVariable(h.pin, h.cell);
            event.time_stamp = h.stamp;
            event.type = EV_PIN_STATUS;
            event.value1 = h.status;
            event.data = h.pin;
        } else {
            event = *posted;
            dsp_.queue.erase(posted);  // delivery may post more
        }
        if (event.time_stamp != now) ++late_events_;
        // The clock shows the event's own stamp during delivery, even a late one; it is put back
        // to now at the end.
        dsp_.sample_clock = event.time_stamp;
        Say(Entry::Event, event.type, static_cast<int32_t>(event.time_stamp), event.value1);
        dsp_.Deliver(event);
    }
    if (host_next_ == host_events_.size()) {
        host_events_.clear();
        host_next_ = 0;
    }
    dsp_.sample_clock = now;
}

// Example: 64 samples from clock 1000 with an event at 1010 become Process(0, 10), the event, then
// Process(10, 54), and the clock ends at 1064. Returns false without advancing the clock if a
// delivery closes the half.
bool DspSession::Process(int32_t samples) {
    if (!opened() || samples < 1 || samples > block_) return false;
    const uint32_t start = clock_;
    const size_t block = static_cast<size_t>(block_);
    // The whole block is marked, not just the samples asked for, so that Report also sees writes
    // beyond them.
    for (float* out : output_buffers_)
        for (size_t k = 0; k < block; ++k) std::memcpy(&out[k], &kUnwritten, sizeof(float));
    const size_t n = static_cast<size_t>(samples);
    for (size_t k = 0; k < input_buffers_.size(); ++k) {
        if (sources_[k] != nullptr) std::memcpy(input_buffers_[k], sources_[k], n * sizeof(float));
        else std::memset(input_buffers_[k], 0, n * sizeof(float));
    }
    for (uint32_t* base : base_clocks_) *base = start;
    last_samples_ = samples;
    int32_t done = 0;
    while (done < samples) {
        const uint32_t now = start + static_cast<uint32_t>(done);
        DeliverDue(now);
        if (dsp_.closed()) return false;
        int32_t part = samples - done;
        uint32_t next = 0;
        if (NextStamp(now, &next)) {
            // Unsigned subtraction holds across the wrap: from 0xFFFFFFFE to 3 is 5. Being above
            // 0, it also keeps the loop moving.
            const uint32_t ahead = next - now;  // > 0: every due event is delivered
            if (ahead < static_cast<uint32_t>(part)) part = static_cast<int32_t>(ahead);
        }
        dsp_.sample_clock = now;
        Say(Entry::Process, 0, done, part);
        dsp_.Process(done, part);
        ++process_calls_;
        done += part;
    }
    clock_ = start + static_cast<uint32_t>(samples);
    dsp_.sample_clock = clock_;
    return true;
}

const float* DspSession::Buffer(int32_t pin) const {
    for (size_t k = 0; k < inputs_.size(); ++k)
        if (inputs_[k] == pin) return input_buffers_[k];
    for (size_t k = 0; k < outputs_.size(); ++k)
        if (outputs_[k] == pin) return output_buffers_[k];
    return nullptr;
}

// Whether an input's buffer no longer holds the signal given (silence for
// an input without one).
bool DspSession::InputChanged(int32_t pin, const float* buffer) const {
    const float* source = nullptr;
    for (size_t k = 0; k < inputs_.size(); ++k)
        if (inputs_[k] == pin) source = sources_[k];
    const size_t bytes = static_cast<size_t>(last_samples_) * sizeof(float);
    // Compared as bytes, so a NaN in the signal matches its copy; in a silent input even -0.0
    // counts as a change.
    if (source != nullptr) return std::memcmp(buffer, source, bytes) != 0;
    for (int32_t k = 0; k < last_samples_; ++k)
        if (Bits(buffer[k]) != 0) return true;
    return false;
}

DspSession::PinReport DspSession::Report(int32_t pin) const {
    PinReport r;
    const float* buffer = Buffer(pin);
    // Empty for a pin without an audio buffer, after Close, or before the first block.
    if (buffer == nullptr || last_samples_ == 0) return r;
    r.samples = last_samples_;
    const bool output = pins_[static_cast<size_t>(pin)].IsAudioOutput();
    if (!output) {
        r.changed = InputChanged(pin, buffer);
        return r;
    }
    // A sample to count: a NaN (the marker among them), an infinity or a
    // subnormal, told by its bits without the sign. A first pass without
    // branches (which the compiler turns into vector code) counts them; a
    // block of normal numbers and zeros, the common case, needs no second.
    constexpr uint32_t kInfinity = 0x7F800000u, kSmallestNormal = 0x00800000u;
    const auto special = [](uint32_t magnitude) {
        // Zero minus 1 wraps to the largest value and fails the first test, so only magnitudes 1
        // to 0x007FFFFF count as subnormal.
        return static_cast<int32_t>(magnitude - 1u < kSmallestNormal - 1u) | static_cast<int32_t>(magnitude >= kInfinity);
    };
    int32_t left = 0;
    for (int32_t k = 0; k < last_samples_; ++k) left += special(Bits(buffer[k]) & 0x7FFFFFFFu);
    for (int32_t k = 0; k < last_samples_ && left > 0; ++k) {
        const uint32_t bits = Bits(buffer[k]);
        const uint32_t magnitude = bits & 0x7FFFFFFFu;
        if (special(magnitude) == 0) continue;
        --left;
        // Must come before the NaN test, since the marker is a NaN itself.
        if (bits == kUnwritten) ++r.unwritten;
        else if (magnitude > kInfinity) ++r.nan;
        else if (magnitude == kInfinity) ++r.infinite;
        else ++r.subnormal;
    }
    r.written = last_samples_ - r.unwritten;
    // After 48 samples of a 64-sample block, this counts positions 48 to 63 that lost their
    // marker.
    for (int32_t k = last_samples_; k < block_; ++k) r.beyond += Bits(buffer[k]) != kUnwritten;
    return r;
}

}  // namespace standin
