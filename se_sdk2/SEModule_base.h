// SEModule_base: the DSP half of a module, behind its SEModuleRecord.
//
// The host sees only the record; its dispatcher, process and event entries are
// static trampolines that lead to this object's virtual operations. A derived
// class overrides what it needs (the polar module: Open and DescribePin).
#ifndef SE_SDK2_SEMODULE_BASE_H
#define SE_SDK2_SEMODULE_BASE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "se_sdk2/se_abi.h"

class SEPin;

class SEModule_base {
public:
    SEModule_base(SEHostCallback hostCallback, intptr_t hostValue);

    // Virtual operations, in the order of the format's table.
    virtual ~SEModule_base();                    // destroys the pins
    virtual void OnPinUpdate(SEPin* pin);        // after a pin received a status
    virtual void OnEvent(SEEvent* e);            // one event, due now
    virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue);
    virtual void Open();                         // allocates and binds the pins (no storage: reported, no pins)
    virtual void Close();
    virtual void SpareHook();
    virtual void ApplySampleRate(float rate);
    virtual void ApplyBlockSize(int32_t size);
    virtual float CurrentSampleRate();
    virtual int32_t CurrentBlockSize();
    virtual bool DescribePin(int32_t index, SEPinProperties* properties);
    virtual int32_t SpareQueryA();
    virtual int32_t SpareQueryB();
    virtual void OnNotify();
    virtual void OnNotifyIndex(int32_t index);
    virtual void OnTimedMessage(uint32_t timeStamp, int32_t value1, int16_t value2);
    virtual void OnHostMessage(int32_t value, int32_t index, void* ptr);

    // The record the host holds.
    SEModuleRecord* Record() { return &m_record; }

    // Calls the host with this half's record first; 0 without a host callback.
    // Defined here: a process operation reaches the host in one call.
    // The host callback is a C function and throws nothing: it is called as
    // such, so that a noexcept process operation can end in it directly.
    intptr_t AskHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
        if (seaudioMaster == nullptr) return 0;
        using Callback = intptr_t(SE_CDECL*)(void*, int32_t, int32_t, int32_t, void*, float) noexcept;
        return reinterpret_cast<Callback>(seaudioMaster)(&m_record, opcode, index, value, ptr, fvalue);
    }
    // The host's sample clock, asked anew each time; 0 without a host callback.
    uint32_t SampleClock();

    // Installs a process member: the record's process field follows it and the
    // host hears DH_PROCESS_CHANGED. Selecting the member already installed
    // does nothing.
    void SelectProcessFunction(SEProcessMember member);
    SEProcessMember CurrentProcessFunction() const { return m_process_member; }

    // The process member for a non-virtual operation `intptr_t T::M()` of a
    // derived class: a C entry that the host calls with the object. An
    // operation declared noexcept is called straight through; any other runs
    // under a guard that keeps its exceptions inside the module.
    //
    // For an operation `intptr_t T::M(int32_t buffer_offset, int32_t
    // sample_count)` the entry is of the three-argument form (SEProcessBlockFn,
    // se_abi.h): it passes on the part of the block the host asks for, with the
    // same guard. Such a member needs a host that passes the two arguments.
    template <class T, auto M>
    static SEProcessMember ProcessMember() {
        if constexpr (std::is_invocable_v<decltype(M), T*, int32_t, int32_t>) {
            // The record's field has the one-argument type; the host calls the
            // entry with the three arguments it is written for.
            return SEProcessMember{reinterpret_cast<SEProcessFn>(
                                       reinterpret_cast<void (*)()>(&ProcessBlockTrampoline<T, M>)),
                                   0};
        } else {
            return SEProcessMember{&ProcessTrampoline<T, M>, 0};
        }
    }

    // The process operation of a half that has selected no other.
    intptr_t ProcessNothing() noexcept { return 0; }

    // The pin with DSP index `index`; null (after a report) when there is no
    // such pin.
    SEPin* PinAt(int32_t index);
    // Number of pins that Open allocated.
    int32_t PinCount() const { return m_pin_count; }

    // Clears the record, then answers DescribePin for the index.
    bool QueryPinProperties(int32_t index, SEPinProperties* properties);

    // Hands an event to the host, stamped for a clock that has not passed.
    void PostEvent(uint32_t p_time_stamp, int32_t type, int32_t value1, int32_t value2, intptr_t data);

    // Posts an EV_MEMBER_CALL that runs `member` on this half when delivered.
    // The event carries the member word (the first word of the member
    // pointer); a virtual operation is looked up in the half's own table at
    // delivery, so an override runs. The half remembers every member it hands
    // out (up to kMemberSlots different ones) and at delivery runs only a word
    // it remembers; any other word is reported (line 300) and ignored. A null
    // member, or a new one when the table is full, is reported (line 360) and
    // not posted.
    template <class T>
    void ScheduleCall(uint32_t p_time_stamp, void (T::*member)()) {
        ScheduleMember(p_time_stamp, static_cast<MemberCall>(member));
    }

    // How many different member operations a half can schedule.
    static constexpr int32_t kMemberSlots = 16;

    // The entries of the record.
    static intptr_t SE_ENTRY DispatchEntry(SEModuleRecord* record, int32_t opcode, int32_t index,
                                           int32_t value, void* ptr, float fvalue);
    static void SE_ENTRY EventEntry(void* object, SEEvent* e);  // a null event is ignored

protected:
    using MemberCall = void (SEModule_base::*)();
    // The first word of a member pointer: a function address (lowest bit 0) or
    // one more than a byte position in the table of virtual operations (1).
    static intptr_t MemberWord(MemberCall member);
    void ScheduleMember(uint32_t p_time_stamp, MemberCall member);
    // The member handed out under `word`, or null when this half never did.
    const MemberCall* FindMember(intptr_t word) const;

    template <class T, auto M>
    static intptr_t SE_ENTRY ProcessTrampoline(void* object) {
        T* half = static_cast<T*>(static_cast<SEModule_base*>(object));
        if constexpr (noexcept((half->*M)())) {
            return (half->*M)();
        } else {
            try {
                return (half->*M)();
            } catch (...) {
                ReportEscapedException();
                return 0;
            }
        }
    }
    template <class T, auto M>
    static intptr_t SE_ENTRY ProcessBlockTrampoline(void* object, int32_t buffer_offset, int32_t sample_count) {
        T* half = static_cast<T*>(static_cast<SEModule_base*>(object));
        if constexpr (noexcept((half->*M)(buffer_offset, sample_count))) {
            return (half->*M)(buffer_offset, sample_count);
        } else {
            try {
                return (half->*M)(buffer_offset, sample_count);
            } catch (...) {
                ReportEscapedException();
                return 0;
            }
        }
    }
    static void ReportEscapedException();

    void ReleasePins();

    SEHostCallback seaudioMaster;
    SEModuleRecord m_record;
    float m_rate_hz;
    int32_t m_block_samples;
    SEPin* m_pins;
    SEProcessMember m_process_member;
    int32_t m_pin_count;  // length of m_pins
    // The members handed out by ScheduleCall, by member word: a fixed table,
    // so neither scheduling nor delivery allocates.
    struct MemberSlot {
        intptr_t word;
        MemberCall member;
    };
    MemberSlot m_member_slots[kMemberSlots];
    int32_t m_member_count;  // slots in use
};

#endif  // SE_SDK2_SEMODULE_BASE_H
