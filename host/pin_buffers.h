// The sample buffers a DSP half receives for DH_GET_PIN_BUFFER, one per DSP
// pin index. One invariant, kept here: every buffer holds at least the block
// size the host announced (DSPOP_SET_BLOCK_SIZE; 1024 until then), whatever
// order the block size and the buffers come in. A buffer is made for exactly
// the block (a block that grows past it gets a new one); its block ends
// where a protected page begins (lent::LendFenced), so that a read or a
// write past the block is a fault the host names. Each buffer has a guard
// zone of kGuardSamples words with a known pattern right before its block,
// and, when the block has shrunk below the buffer, right after it up to the
// fence; CheckGuards finds the words written.
#ifndef HOST_PIN_BUFFERS_H
#define HOST_PIN_BUFFERS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace standin {

class PinBuffers {
public:
    static constexpr int32_t kGuardSamples = 16;
    static constexpr uint32_t kGuardPattern = 0x7FC5EB1Fu;  // a quiet NaN no arithmetic makes
    static constexpr int32_t kDefaultBlock = 1024;

    explicit PinBuffers(const void* owner) : owner_(owner) {}
    ~PinBuffers();
    PinBuffers(const PinBuffers&) = delete;
    PinBuffers& operator=(const PinBuffers&) = delete;

    // The pin's block of block() samples, zeros when new. The address stays
    // until the block outgrows it or the buffer is retired.
    float* Get(int32_t pin);
    // Get for DH_GET_PIN_BUFFER: the buffer is the module's until Retire.
    float* HandOut(int32_t pin, uint64_t seq);
    bool Has(int32_t pin) const { return buffers_.count(pin) != 0; }

    int32_t block() const { return block_; }
    // A block size of 0 or less leaves the block as it is.
    void SetBlock(int32_t samples);

    // The buffers handed out so far become invalid (the next open or close):
    // a later use is a lent-memory fault. `why` ends the description.
    void RetireHandedOut(const char* why);

    struct Stray {
        int32_t pin;
        int32_t offset;  // samples from the block's first sample: negative before it, block() or more after
    };
    // The guard words that no longer hold the pattern, each once: the
    // pattern is written back.
    std::vector<Stray> CheckGuards();

private:
    struct Buffer {
        float* storage = nullptr;  // kGuardSamples + capacity samples, then the fence
        int32_t capacity = 0;
        bool handed_out = false;
        uint64_t seq = 0;  // the DH_GET_PIN_BUFFER call that handed it out
    };
    void Guard(Buffer& buffer);
    // New storage for `pin` at the current block size, guarded and fenced.
    float* NewStorage(int32_t pin) const;
    void Retire(int32_t pin, Buffer& buffer, const char* why);

    const void* owner_;
    std::map<int32_t, Buffer> buffers_;
    int32_t block_ = kDefaultBlock;
};

}  // namespace standin

#endif  // HOST_PIN_BUFFERS_H
