// The pin buffers of a DSP half (host/pin_buffers.h): lent pages with guard
// zones, kept at the announced block size.
#include "host/pin_buffers.h"

#include <cstring>

#include "host/half.h"
#include "host/lent_memory.h"
#include "se_sdk2/se_abi.h"

namespace sehost {

namespace {

void Fill(float* at, int32_t samples) {
    for (int32_t k = 0; k < samples; ++k) std::memcpy(&at[k], &PinBuffers::kGuardPattern, sizeof(float));
}

bool IsPattern(const float* at) {
    uint32_t bits;
    std::memcpy(&bits, at, sizeof bits);
    return bits == PinBuffers::kGuardPattern;
}

}  // namespace

PinBuffers::~PinBuffers() {
    for (auto& [pin, buffer] : buffers_) Retire(pin, buffer, "retired with its half");
}

void PinBuffers::Guard(Buffer& buffer) {
    Fill(buffer.storage, kGuardSamples);
    Fill(buffer.storage + kGuardSamples + block_, kGuardSamples);
}

float* PinBuffers::Get(int32_t pin) {
    Buffer& buffer = buffers_[pin];
    if (buffer.storage == nullptr) {
        const size_t samples = static_cast<size_t>(block_) + 2 * kGuardSamples;
        buffer.storage = static_cast<float*>(lent::Lend(samples * sizeof(float)));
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
            // The old trailing guard lies inside a larger block now.
            if (block_ > was) std::memset(buffer.storage + kGuardSamples + was, 0, (block_ - was) * sizeof(float));
            Guard(buffer);
            continue;
        }
        // The block outgrew the buffer: a new one with the samples so far.
        Buffer grown;
        grown.storage = static_cast<float*>(lent::Lend((static_cast<size_t>(block_) + 2 * kGuardSamples) * sizeof(float)));
        grown.capacity = block_;
        grown.handed_out = buffer.handed_out;
        grown.seq = buffer.seq;
        std::memcpy(grown.storage + kGuardSamples, buffer.storage + kGuardSamples, static_cast<size_t>(was) * sizeof(float));
        Guard(grown);
        Retire(pin, buffer, "retired when the block size grew past it");
        buffer = grown;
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
        for (int32_t k = 0; k < kGuardSamples; ++k) {
            float* before = buffer.storage + k;
            if (!IsPattern(before)) strays.push_back(Stray{pin, k - kGuardSamples});
            float* after = buffer.storage + kGuardSamples + block_ + k;
            if (!IsPattern(after)) strays.push_back(Stray{pin, block_ + k});
        }
        if (!strays.empty()) Guard(buffer);
    }
    return strays;
}

}  // namespace sehost
