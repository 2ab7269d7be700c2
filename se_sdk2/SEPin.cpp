/*
 * Binds a pin to its half and to the place where its value lives, then turns pin operations into
 * host calls that carry the pin's index. Requests go out through the half's AskHost; statuses come
 * in through ReceiveStatus and go on to the half's OnPinUpdate. Setup has to run before the value
 * address means anything.
 */
#include "se_sdk2/SEPin.h"

#include <cstring>

#include "se_sdk2/SEModule_base.h"
#include "se_sdk2/se_check_ids.h"

namespace {
// One watch shared by the pins of every half, not one per pin.
SEPin::ReleaseWatch g_release_watch = nullptr;
}  // namespace

SEPin::~SEPin() {
    // A pin owns nothing: a module's variable and the host's buffer stay.
    if (g_release_watch != nullptr) g_release_watch(this);
}

SEPin::ReleaseWatch SEPin::SetReleaseWatch(ReleaseWatch watch) {
    const ReleaseWatch previous = g_release_watch;
    g_release_watch = watch;
    return previous;
}

// Unlike a default-constructed pin, this one knows its half and index, so Send and Query still
// reach the host.
void SEPin::SetUnbound(SEModule_base* module, int32_t index) {
    m_value_ptr = nullptr;
    m_module = module;
    m_index = index;
    m_status = 0;
    m_datatype = 1;  // a type that stores nothing
    std::memset(&m_storage, 0, sizeof m_storage);
}

void SEPin::Setup(SEModule_base* module, int32_t index, int32_t datatype, void* variable) {
    m_module = module;
    m_index = index;
    m_datatype = datatype;
    m_status = 0;
    std::memset(&m_storage, 0, sizeof m_storage);
    // With a module variable the host is not asked for a buffer here; for DT_FSAMPLE the variable
    // must itself be a float*, as CurrentSample reads it so.
    if (variable != nullptr) {
        m_value_ptr = variable;
        return;
    }
    switch (static_cast<uint32_t>(datatype)) {
        case DT_CHOICE:
            m_storage.choice = 0;
            m_value_ptr = &m_storage;
            break;
        case 4:
            m_storage.byte = 0;
            m_value_ptr = &m_storage;
            break;
        case DT_FSAMPLE:
            m_storage.buffer = reinterpret_cast<float*>(
                module ? module->AskHost(DH_GET_PIN_BUFFER, index, 0, nullptr, 0.0f) : 0);
            // The value address points into this object, at the buffer pointer rather than the
            // samples, so a bound pin must stay where it is.
            m_value_ptr = &m_storage;
            break;
        case DT_REAL:
            m_storage.real = 0.0f;
            m_value_ptr = &m_storage;
            break;
        case 8:
            m_storage.word = 0;
            m_value_ptr = &m_storage;
            break;
        default:
            m_value_ptr = nullptr;
            break;
    }
}

intptr_t SEPin::Send(intptr_t first, int32_t value) {
    if (m_module == nullptr) return 0;
    return m_module->AskHost(DH_PIN_SEND, m_index, value, reinterpret_cast<void*>(first), 0.0f);
}

intptr_t SEPin::SendAt(uint32_t sampleclock, int32_t value) {
    if (m_module == nullptr) return 0;
    // A timed value for a clock that has passed is reported and still sent.
    SE_CHECK_ID(sampleclock >= m_module->SampleClock(), se::check::kSendClock);
    return m_module->AskHost(DH_PIN_SEND_TIMED, m_index, value,
                             reinterpret_cast<void*>(static_cast<uintptr_t>(sampleclock)), 0.0f);
}

bool SEPin::Query() {
    if (m_module == nullptr) return false;
    return m_module->AskHost(DH_PIN_QUERY, m_index, 0, nullptr, 0.0f) != 0;
}

float SEPin::CurrentSample() {
    if (!SE_CHECK_ID(m_datatype == DT_FSAMPLE, se::check::kSampleType)) return 0.0f;
    if (m_module == nullptr) return 0.0f;
    const uint32_t base =
        static_cast<uint32_t>(m_module->AskHost(DH_GET_BUFFER_BASE_CLOCK, m_index, 0, nullptr, 0.0f));
    const uint32_t clock = m_module->SampleClock();
    const float* buffer = m_value_ptr ? *static_cast<float* const*>(m_value_ptr) : nullptr;
    if (buffer == nullptr) return 0.0f;
    // Unsigned subtraction survives a clock wrap: base 4294967290 and clock 4 give 10. A clock
    // before the base (95 against 100) gives 4294967291, which the check below rejects.
    const uint32_t position = clock - base;
    const int32_t block = m_module->CurrentBlockSize();
    if (!SE_CHECK_ID(block > 0 && position < static_cast<uint32_t>(block), se::check::kSamplePosition))
        return 0.0f;
    return buffer[position];
}

// The status is stored first so that OnPinUpdate can read it from the pin; values other than 1
// stay until replaced.
void SEPin::ReceiveStatus(int32_t status) {
    m_status = status;
    if (m_module != nullptr) m_module->OnPinUpdate(this);
    if (status == 1) m_status = 0;
}
