#include "se_sdk2/SEModule_base.h"

#include "se_sdk2/SEPin.h"
#include "se_sdk2/se_check_ids.h"
#include "se_sdk2/se_new_array.h"

namespace {

// The one answer record of DSPOP_GET_PROCESS_MEMBER, shared by every half.
SEProcessMemberInfo g_process_member_info;

}  // namespace

static_assert(sizeof(void (SEModule_base::*)()) == 2 * sizeof(intptr_t),
              "member pointers are an entry word and an adjustment");

SEModule_base::SEModule_base(SEHostCallback hostCallback, intptr_t hostValue)
    : seaudioMaster(hostCallback),
      m_rate_hz(44100.0f),
      m_block_samples(1024),
      m_pins(nullptr),
      m_process_member{},
      m_pin_count(0),
      m_member_slots{},
      m_member_count(0) {
    std::memset(&m_record, 0, sizeof m_record);
    m_record.magic = SE_MODULE_MAGIC;
    m_process_member = ProcessMember<SEModule_base, &SEModule_base::ProcessNothing>();
    m_record.process = m_process_member.entry;
    m_record.event = &SEModule_base::EventEntry;
    m_record.dispatcher = &SEModule_base::DispatchEntry;
    m_record.hostValue = hostValue;
    m_record.object = this;
    m_record.version = SE_RECORD_VERSION;
}

SEModule_base::~SEModule_base() { ReleasePins(); }

void SEModule_base::ReleasePins() {
    // delete[] destroys the pins from the last to the first.
    delete[] m_pins;
    m_pins = nullptr;
    m_pin_count = 0;
}

void SEModule_base::OnPinUpdate(SEPin*) {}
void SEModule_base::Close() {}
void SEModule_base::SpareHook() {}
void SEModule_base::ApplySampleRate(float rate) { m_rate_hz = rate; }
void SEModule_base::ApplyBlockSize(int32_t size) { m_block_samples = size; }
float SEModule_base::CurrentSampleRate() { return m_rate_hz; }
int32_t SEModule_base::CurrentBlockSize() { return m_block_samples; }
bool SEModule_base::DescribePin(int32_t, SEPinProperties*) { return false; }
int32_t SEModule_base::SpareQueryA() { return 0; }
int32_t SEModule_base::SpareQueryB() { return 0; }
void SEModule_base::OnNotify() {}
void SEModule_base::OnNotifyIndex(int32_t) {}
void SEModule_base::OnTimedMessage(uint32_t, int32_t, int16_t) {}
void SEModule_base::OnHostMessage(int32_t, int32_t, void*) {}

uint32_t SEModule_base::SampleClock() {
    return static_cast<uint32_t>(AskHost(DH_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f));
}

void SEModule_base::SelectProcessFunction(SEProcessMember member) {
    const bool same = member.entry == m_process_member.entry &&
                      (member.adjustment == m_process_member.adjustment || member.entry == nullptr);
    if (same) return;
    m_process_member = member;
    m_record.process = member.entry;
    if (seaudioMaster != nullptr) AskHost(DH_PROCESS_CHANGED, 0, 0, nullptr, 0.0f);
}

intptr_t SEModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
    switch (static_cast<uint32_t>(opcode)) {
        case DSPOP_OPEN:
            Open();
            return 0;
        case DSPOP_CLOSE:
            Close();
            delete this;  // nothing of the half is touched after this
            return 1;
        case DSPOP_SET_SAMPLE_RATE:
            ApplySampleRate(fvalue);
            return 0;
        case DSPOP_SET_BLOCK_SIZE:
            ApplyBlockSize(value);
            return 0;
        case DSPOP_DESCRIBE_PIN: {
            if (ptr == nullptr) return 0;  // no record to fill
            const bool described = DescribePin(index, static_cast<SEPinProperties*>(ptr));
            SE_CHECK_ID((((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 ||
                            (((SEPinProperties*)ptr)->flags & IO_PRIVATE) != 0 ||
                            ((SEPinProperties*)ptr)->direction == DR_OUT ||
                            (((SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0,
                        se::check::kPatchStore);
            return described ? 1 : 0;
        }
        case DSPOP_REJECTED_7:
            SE_CHECK_ID(false, se::check::kRejectedOpcode7);
            return 0;
        case DSPOP_NOTIFY:
            OnNotify();
            if (index > 0) OnNotifyIndex(index);
            return 0;
        case DSPOP_REJECTED_10:
            SE_CHECK_ID(false, se::check::kRejectedOpcode10);
            return 0;
        case DSPOP_HOST_MESSAGE:
            OnHostMessage(value, index, ptr);
            return 0;
        case DSPOP_GET_PROCESS_MEMBER:
            g_process_member_info.count = 1;
            g_process_member_info.size = static_cast<int32_t>(sizeof(SEProcessMember));
            g_process_member_info.address = &m_process_member;
            g_process_member_info.kind = 1002;
            return reinterpret_cast<intptr_t>(&g_process_member_info);
        default:
            return 0;
    }
}

intptr_t SE_ENTRY SEModule_base::DispatchEntry(SEModuleRecord* record, int32_t opcode, int32_t index,
                                              int32_t value, void* ptr, float fvalue) {
    try {
        return static_cast<SEModule_base*>(record->object)->Dispatch(opcode, index, value, ptr, fvalue);
    } catch (...) {
        ReportEscapedException();
        return 0;
    }
}

void SE_ENTRY SEModule_base::EventEntry(void* object, SEEvent* e) {
    if (e == nullptr) return;  // no event to deliver
    try {
        static_cast<SEModule_base*>(object)->OnEvent(e);
    } catch (...) {
        ReportEscapedException();
    }
}

void SEModule_base::ReportEscapedException() {
    ::se::ReportCheck(se::check::kDspException);
}

// ---------------------------------------------------------------------------
// Pins

void SEModule_base::Open() {
    const int32_t count = static_cast<int32_t>(AskHost(DH_GET_PIN_COUNT, 0, 0, nullptr, 0.0f));

    // A second open replaces the pins of the first, whatever the new count:
    // an old pin may hold a buffer address the host has since taken back.
    ReleasePins();
    if (count > 0) {
        m_pins = se::NewArrayOrNull<SEPin>(static_cast<size_t>(count));
        // No storage for the count: reported, and the half goes on with no pins.
        if (!SE_CHECK_ID(m_pins != nullptr, se::check::kPinStorage)) return;
        m_pin_count = count;
        // Pins that no description reaches keep these safe values.
        for (int32_t k = 0; k < count; ++k) m_pins[k].SetUnbound(this, k);
    }

    SEPinProperties p;
    int32_t j = 0;
    int32_t i = 0;
    for (;;) {
        std::memset(&p, 0, sizeof p);
        if (!DescribePin(j, &p)) break;
        if (i >= count) break;
        if (SEGetsDspPin(p.flags)) {
            m_pins[i].Setup(this, i, p.datatype, p.variable);
            ++i;
        }
        ++j;
    }
    if (j > 0) {
        std::memset(&p, 0, sizeof p);
        DescribePin(j - 1, &p);
        if (SEGetsDspPin(p.flags) && (p.flags & IO_REPEAT_LAST) != 0) {
            for (int32_t k = i; k < count; ++k) m_pins[k].Setup(this, k, p.datatype, nullptr);
        }
    }
}

SEPin* SEModule_base::PinAt(int32_t index) {
    if (!SE_CHECK_ID(m_pins != 0, se::check::kPinsExist)) return nullptr;
    if (!SE_CHECK_ID(index >= 0 && index < m_pin_count, se::check::kPinIndex)) return nullptr;
    return &m_pins[index];
}

bool SEModule_base::QueryPinProperties(int32_t index, SEPinProperties* properties) {
    std::memset(properties, 0, sizeof *properties);
    return DescribePin(index, properties);
}

// ---------------------------------------------------------------------------
// Events

void SEModule_base::OnEvent(SEEvent* e) {
    // Reported and still handled when delivered at another clock.
    SE_CHECK_ID(e->time_stamp == SampleClock(), se::check::kEventClock);
    switch (e->type) {
        case EV_PIN_STATUS: {
            // A `data` word that is no pin index of the array is reported by
            // PinAt and ignored; one beyond 32 bits is no index at all.
            const bool fits = e->data >= INT32_MIN && e->data <= INT32_MAX;
            SEPin* pin = PinAt(fits ? static_cast<int32_t>(e->data) : -1);
            if (pin != nullptr) pin->ReceiveStatus(e->value1);
            return;
        }
        case EV_TIMED_MESSAGE:
            OnTimedMessage(e->time_stamp, e->value1, static_cast<int16_t>(static_cast<uint16_t>(e->value2)));
            return;
        case EV_MEMBER_CALL: {
            // Only a word that this half handed out names one of its
            // operations; the host could hand back anything.
            const MemberCall* member = FindMember(e->data);
            if (!SE_CHECK_ID(member != nullptr, se::check::kMemberKnown)) return;
            (this->*(*member))();
            return;
        }
        default:
            return;
    }
}

void SEModule_base::PostEvent(uint32_t p_time_stamp, int32_t type, int32_t value1, int32_t value2,
                              intptr_t data) {
    // Without a host callback AskHost sends nothing: the clock reads 0, so
    // the test below holds, and the event is not posted.
    // Reported and still posted when the clock has passed.
    SE_CHECK_ID(p_time_stamp >= SampleClock(), se::check::kPostClock);
    SEEvent e;
    e.time_stamp = p_time_stamp;
    e.type = type;
    e.value1 = value1;
    e.value2 = value2;
    e.data = data;
    e.reserved = 0;
    AskHost(DH_POST_EVENT, 0, 0, &e, 0.0f);
}

intptr_t SEModule_base::MemberWord(MemberCall member) {
    intptr_t words[2];
    std::memcpy(words, &member, sizeof words);
    return words[0];
}

void SEModule_base::ScheduleMember(uint32_t p_time_stamp, MemberCall member) {
    const intptr_t word = MemberWord(member);
    // Remember the member under its word, so that delivery can run it. A null
    // member, or a new one when every slot is taken, could never run: it is
    // reported and nothing is posted.
    bool remembered = FindMember(word) != nullptr;
    if (!remembered && member != nullptr && m_member_count < kMemberSlots) {
        m_member_slots[m_member_count].word = word;
        m_member_slots[m_member_count].member = member;
        ++m_member_count;
        remembered = true;
    }
    if (!SE_CHECK_ID(remembered, se::check::kMemberSlot)) return;
    PostEvent(p_time_stamp, EV_MEMBER_CALL, 0, 0, word);
}

const SEModule_base::MemberCall* SEModule_base::FindMember(intptr_t word) const {
    for (int32_t k = 0; k < m_member_count; ++k)
        if (m_member_slots[k].word == word) return &m_member_slots[k].member;
    return nullptr;
}
