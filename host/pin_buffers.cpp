// The pin buffers of a DSP half (host/pin_buffers.h): lent pages with a
// guard zone before the block and a fence after it.
#include "host/pin_buffers.h"

#include <cstring>

#include "host/half.h"
#include "host/lent_memory.h"
#include "se_sdk2/se_abi.h"

namespace standin {

namespace {

void Fill(float* at, int32_t samples) {
    for (int32_t k = 0; k < samples; ++k) std::memcpy(&at[k], &PinBuffers::kGuardPattern, sizeof(float));
}

bool IsPattern(const float* at) {
    uint32_t bits;
    std::memcpy(&bits, at, sizeof bits);
    return bits == PinBuffers::kGuardPattern;
}

// Whether all `samples` words from `at` hold the pattern: the check of every
// process call, in one pass without a branch per word.
bool AllPattern(const float* at, int32_t samples) {
    uint32_t differ = 0;
    for (int32_t k = 0; k < samples; ++k) {
        uint32_t bits;
        std::memcpy(&bits, at + k, sizeof bits);
        differ |= bits ^ PinBuffers::kGuardPattern;
    }
    return differ == 0;
}

}  // namespace

PinBuffers::~PinBuffers() {
    for (auto& [pin, buffer] : buffers_) Retire(pin, buffer, "retired with its half");
}

// The words after the block that a shrunk block leaves before the fence.
int32_t TrailingGuard(int32_t capacity, int32_t block) {
    const int32_t room = capacity - block;
    return room < PinBuffers::kGuardSamples ? room : PinBuffers::kGuardSamples;
}

void PinBuffers::Guard(Buffer& buffer) {
    Fill(buffer.storage, kGuardSamples);
    Fill(buffer.storage + kGuardSamples + block_, TrailingGuard(buffer.capacity, block_));
}

float* PinBuffers::NewStorage(int32_t pin) const {
    LentInfo fence;
    fence.what = "the page after the block of the buffer (DH_GET_PIN_BUFFER) of DSP pin";
    fence.number = pin;
    fence.opcode = DH_GET_PIN_BUFFER;
    fence.half = static_cast<uint8_t>(Half::Dsp);
    fence.owner = owner_;
    const size_t samples = static_cast<size_t>(block_) + kGuardSamples;
    return static_cast<float*>(lent::LendFenced(samples * sizeof(float), std::move(fence)));
}

float* PinBuffers::Get(int32_t pin) {
    Buffer& buffer = buffers_[pin];
    if (buffer.storage == nullptr) {
        buffer.storage = NewStorage(pin);
        buffer.capacity = block_;
        Guard(buffer);
    }
    return buffer.storage + kGuardSamples;
}

float* PinBuffers::HandOut(int32_t pin, uint64_t seq) {
    float* block = Get(pin);
    Buffer& buffer = buffers_[pin];
    if (!buffer.handed_out) buffer.seq = seq;
    buffer.handed_out = true;
    return block;
}

void PinBuffers::SetBlock(int32_t samples) {
    if (samples <= 0 || samples == block_) return;
    const int32_t was = block_;
    block_ = samples;
    for (auto& [pin, buffer] : buffers_) {
        if (buffer.capacity >= block_) {
            // A smaller block keeps its buffer (a module may hold it): the
            // words after it up to the fence are guard words now; the old
            // ones lie inside a larger block.
            if (block_ > was) std::memset(buffer.storage + kGuardSamples + was, 0, (block_ - was) * sizeof(float));
            Guard(buffer);
            continue;
        }
        // The block outgrew the buffer: a new one of exactly the block, with the samples so far.
        Buffer changed;
        changed.storage = NewStorage(pin);
        changed.capacity = block_;
        changed.handed_out = buffer.handed_out;
        changed.seq = buffer.seq;
        std::memcpy(changed.storage + kGuardSamples, buffer.storage + kGuardSamples,
                    static_cast<size_t>(was) * sizeof(float));
        Guard(changed);
        Retire(pin, buffer, "retired when the block size grew past it");
        buffer = changed;
    }
}

void PinBuffers::Retire(int32_t pin, Buffer& buffer, const char* why) {
    if (buffer.storage == nullptr) return;
    LentInfo info;
    info.what = "the buffer (DH_GET_PIN_BUFFER) of DSP pin";
    info.number = pin;
    info.until = why;
    info.seq = buffer.seq;
    info.opcode = DH_GET_PIN_BUFFER;
    info.half = static_cast<uint8_t>(Half::Dsp);
    info.owner = owner_;
    lent::Retire(buffer.storage, std::move(info));
    buffer.storage = nullptr;
}

void PinBuffers::RetireHandedOut(const char* why) {
    for (auto it = buffers_.begin(); it != buffers_.end();) {
        if (it->second.handed_out) {
            Retire(it->first, it->second, why);
            it = buffers_.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<PinBuffers::Stray> PinBuffers::CheckGuards() {
    std::vector<Stray> strays;
    for (auto& [pin, buffer] : buffers_) {
        if (buffer.storage == nullptr) continue;
        const int32_t trailing = TrailingGuard(buffer.capacity, block_);
        if (AllPattern(buffer.storage, kGuardSamples) &&
            AllPattern(buffer.storage + kGuardSamples + block_, trailing))
            continue;  // the common case: nothing written, nothing to name
        for (int32_t k = 0; k < kGuardSamples; ++k) {
            float* before = buffer.storage + k;
            if (!IsPattern(before)) strays.push_back(Stray{pin, k - kGuardSamples});
        }
        for (int32_t k = 0; k < trailing; ++k) {
            float* after = buffer.storage + kGuardSamples + block_ + k;
            if (!IsPattern(after)) strays.push_back(Stray{pin, block_ + k});
        }
        if (!strays.empty()) Guard(buffer);
    }
    return strays;
}

}  // namespace standin
