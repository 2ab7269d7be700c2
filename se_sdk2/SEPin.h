// SEPin: one DSP pin of a half, bound by the half's Open to a description.
#ifndef SE_SDK2_SEPIN_H
#define SE_SDK2_SEPIN_H

#include <cstdint>

#include "se_sdk2/se_abi.h"

class SEModule_base;

class SEPin {
public:
    // A pin that Open never binds keeps these safe values: no half (so every
    // operation does nothing and answers 0), no value address, status 0 and
    // data type 1, which stores nothing. Open gives it its half and index.
    SEPin() = default;
    virtual ~SEPin();

    // Binds the pin: its half, its DSP index, its data type and, when given,
    // the module's variable for its value (otherwise the pin's own storage).
    void Setup(SEModule_base* module, int32_t index, int32_t datatype, void* variable);

    // DH_PIN_SEND with the pin's index; the host's answer.
    intptr_t Send(intptr_t first, int32_t value);
    // DH_PIN_SEND_TIMED at a sample clock that has not passed; the host's answer.
    intptr_t SendAt(uint32_t sampleclock, int32_t value);
    // DH_PIN_QUERY: true when the host answers nonzero.
    bool Query();
    // The sample of an audio input at the current sample clock; 0.0 when the
    // pin is not audio, has no buffer, or the position lies outside the block.
    // The position is the clock minus the buffer's base clock, and it must be
    // below the block size the host announced (DSPOP_SET_BLOCK_SIZE, 1024 until
    // then): that is the only length of the buffer the half learns, so a host
    // that hands out a shorter buffer must not announce a larger block.
    float CurrentSample();
    // Stores a delivered status and tells the half; a status of 1 is cleared
    // again afterwards.
    void ReceiveStatus(int32_t status);

    // For tests: a function that each pin's destructor calls with the pin
    // (null, the default, calls nothing). Answers the previous one.
    using ReleaseWatch = void (*)(const SEPin* pin);
    static ReleaseWatch SetReleaseWatch(ReleaseWatch watch);

    void* ValuePtr() const { return m_value_ptr; }
    SEModule_base* Module() const { return m_module; }
    int32_t Index() const { return m_index; }
    int32_t Status() const { return m_status; }
    int32_t DataType() const { return m_datatype; }

private:
    friend class SEModule_base;
    // Safe values for a pin that no description reached.
    void SetUnbound(SEModule_base* module, int32_t index);

    void* m_value_ptr = nullptr;
    SEModule_base* m_module = nullptr;
    int32_t m_index = 0;
    int32_t m_status = 0;
    int32_t m_datatype = 1;
    union {
        int16_t choice;
        int8_t byte;
        float real;
        int32_t word;
        float* buffer;
    } m_storage{};
};

#endif  // SE_SDK2_SEPIN_H
