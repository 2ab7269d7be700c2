#include "host/host.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace sehost {

namespace {

// Which host owns which record. Every Host registers its halves here, so the
// one static callback finds its way back.
std::mutex g_registry_mutex;
std::map<const void*, Host*>& Registry() {
    static std::map<const void*, Host*> registry;
    return registry;
}

BorderObserver g_border;

// Marks module code for the observer while it lives.
struct InModule {
    InModule() {
        if (g_border.module) g_border.module(true);
    }
    ~InModule() {
        if (g_border.module) g_border.module(false);
    }
};
struct InHost {
    InHost() {
        if (g_border.host) g_border.host(true);
    }
    ~InHost() {
        if (g_border.host) g_border.host(false);
    }
};

uint32_t FloatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

}  // namespace

void SetBorderObserver(const BorderObserver& observer) { g_border = observer; }

// ---------------------------------------------------------------------------
// Host

Host::Host(ModuleApi api) : api_(api) {}

Host::~Host() {
    for (auto& half : halves_) {
        if (half->closed_) continue;
        if (auto* dsp = dynamic_cast<DspHalf*>(half.get())) dsp->Close();
        else if (auto* gui = dynamic_cast<GuiHalf*>(half.get())) gui->Close();
    }
}

size_t Host::Begin(Direction direction, Half half, Entry entry, const void* record, int32_t opcode, int32_t index,
                   int32_t value, intptr_t ptr, float fvalue) {
    Call call;
    call.seq = next_seq_++;
    call.direction = direction;
    call.half = half;
    call.entry = entry;
    call.record = record;
    call.opcode = opcode;
    call.index = index;
    call.value = value;
    call.ptr = ptr;
    call.fvalue = fvalue;
    log_.push_back(call);
    if (on_log) on_log(log_.back());
    return log_.size() - 1;
}

void Host::End(size_t position, intptr_t answer) {
    if (position >= log_.size()) return;  // the log was cleared meanwhile
    log_[position].answer = answer;
    log_[position].returned = true;
    if (on_log) on_log(log_[position]);
}

int32_t Host::GetModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor) {
    const size_t at = Begin(Direction::HostToModule, Half::Factory, Entry::GetModuleProperties, nullptr, 0,
                            moduleIndex, 0, reinterpret_cast<intptr_t>(descriptor), 0.0f);
    int32_t answer;
    {
        InModule in_module;
        answer = api_.getModuleProperties(moduleIndex, descriptor);
    }
    End(at, answer);
    return answer;
}

void* Host::MakeModule(int32_t moduleIndex, int32_t type, intptr_t hostValue) {
    const size_t at =
        Begin(Direction::HostToModule, Half::Factory, Entry::MakeModule, nullptr, type, moduleIndex, 0, hostValue, 0.0f);
    void* record;
    {
        InModule in_module;
        record = api_.makeModule(moduleIndex, type, &Host::Callback, hostValue);
    }
    End(at, reinterpret_cast<intptr_t>(record));
    return record;
}

DspHalf* Host::MakeDsp(intptr_t hostValue) {
    auto* record = static_cast<SEModuleRecord*>(MakeModule(0, MT_DSP, hostValue));
    if (record == nullptr) return nullptr;
    std::unique_ptr<DspHalf> half(new DspHalf(this, record));
    DspHalf* raw = half.get();
    halves_.push_back(std::move(half));
    by_record_[record] = raw;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    Registry()[record] = this;
    return raw;
}

GuiHalf* Host::MakeGui(intptr_t hostValue) {
    auto* record = static_cast<SEGUIRecord*>(MakeModule(0, MT_GUI, hostValue));
    if (record == nullptr) return nullptr;
    std::unique_ptr<GuiHalf> half(new GuiHalf(this, record));
    GuiHalf* raw = half.get();
    halves_.push_back(std::move(half));
    by_record_[record] = raw;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    Registry()[record] = this;
    return raw;
}

void Host::Forget(const void* record) {
    by_record_.erase(record);
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    Registry().erase(record);
}

intptr_t SE_CDECL Host::Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float fvalue) {
    InHost in_host;
    Host* host = nullptr;
    {
        // Module code may call from any thread; the registry is shared.
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        auto it = Registry().find(record);
        if (it != Registry().end()) host = it->second;
    }
    if (host == nullptr) return 0;  // a record no host handed out: nobody to answer
    return host->Answer(record, opcode, index, value, ptr, fvalue);
}

intptr_t Host::Answer(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
    auto it = by_record_.find(record);
    HalfState* state = it == by_record_.end() ? nullptr : it->second;
    auto* dsp = dynamic_cast<DspHalf*>(state);
    auto* gui = dynamic_cast<GuiHalf*>(state);
    const Half half = dsp ? Half::Dsp : gui ? Half::Gui : Half::Unknown;
    const size_t at = Begin(Direction::ModuleToHost, half, Entry::Callback, record, opcode, index, value,
                            reinterpret_cast<intptr_t>(ptr), fvalue);
    const Call call = log_[at];
    intptr_t answer = 0;
    std::optional<intptr_t> scripted;
    if (on_callback) scripted = on_callback(call, ptr);
    if (scripted) answer = *scripted;
    else if (dsp) answer = dsp->Answer(call, ptr);
    else if (gui) answer = gui->Answer(call, ptr);
    End(at, answer);
    return answer;
}

// One logged call of a half's dispatcher. After the close opcode the record
// is gone: the host forgets it before anything else can use it.
template <class Record>
auto CallDispatcher(Host* host, bool* closed, Half kind, Record* record, int32_t close_opcode,
                    int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
    const size_t at = host->Begin(Direction::HostToModule, kind, Entry::Dispatcher, record, opcode, index, value,
                                  reinterpret_cast<intptr_t>(ptr), fvalue);
    decltype(record->dispatcher(record, opcode, index, value, ptr, fvalue)) answer;
    {
        InModule in_module;
        answer = record->dispatcher(record, opcode, index, value, ptr, fvalue);
    }
    if (opcode == close_opcode) {
        *closed = true;
        host->Forget(record);
    }
    host->End(at, answer);
    return answer;
}

// ---------------------------------------------------------------------------
// DSP half

intptr_t DspHalf::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
    return CallDispatcher(host_, &closed_, Half::Dsp, record_, DSPOP_CLOSE, opcode, index, value, ptr, fvalue);
}

intptr_t DspHalf::Close() { return Dispatch(DSPOP_CLOSE); }

bool DspHalf::DescribePin(int32_t index, SEPinProperties* properties) {
    return Dispatch(DSPOP_DESCRIBE_PIN, index, 0, properties) != 0;
}

intptr_t DspHalf::Process() {
    const size_t at = host_->Begin(Direction::HostToModule, Half::Dsp, Entry::Process, record_, 0, 0, 0,
                                   reinterpret_cast<intptr_t>(record_->object), 0.0f);
    intptr_t answer;
    {
        InModule in_module;
        answer = record_->process(record_->object);
    }
    host_->End(at, answer);
    return answer;
}

void DspHalf::Deliver(SEEvent event) {
    const size_t at = host_->Begin(Direction::HostToModule, Half::Dsp, Entry::Event, record_, event.type,
                                   static_cast<int32_t>(event.time_stamp), event.value1, event.data, 0.0f);
    {
        InModule in_module;
        record_->event(record_->object, &event);
    }
    host_->End(at, 0);
}

void DspHalf::RunUntil(uint32_t clock) {
    for (;;) {
        auto due = std::min_element(queue.begin(), queue.end(), [](const SEEvent& a, const SEEvent& b) {
            return a.time_stamp < b.time_stamp;
        });
        if (due == queue.end() || due->time_stamp > clock) break;
        const SEEvent event = *due;
        queue.erase(due);  // delivery may post more
        sample_clock = event.time_stamp;
        Deliver(event);
    }
    sample_clock = clock;
}

intptr_t DspHalf::Answer(const Call& call, void* ptr) {
    switch (call.opcode) {
        case DH_PIN_SEND:
        case DH_PIN_SEND_TIMED:
            return send_answer;
        case DH_PIN_QUERY:
            return query_answer;
        case DH_GET_SAMPLE_CLOCK:
            return static_cast<intptr_t>(sample_clock);
        case DH_GET_PIN_BUFFER: {
            if (buffers_null) return 0;
            auto& buffer = buffers[call.index];
            if (buffer.empty()) buffer.assign(static_cast<size_t>(std::max(buffer_samples, 1)), 0.0f);
            return reinterpret_cast<intptr_t>(buffer.data());
        }
        case DH_GET_BUFFER_BASE_CLOCK: {
            auto it = base_clocks.find(call.index);
            return it == base_clocks.end() ? 0 : static_cast<intptr_t>(it->second);
        }
        case DH_IDLE:
            return idle_answer;
        case DH_GET_PIN_COUNT:
            return pin_count;
        case DH_POST_EVENT:
            if (ptr != nullptr) queue.push_back(*static_cast<const SEEvent*>(ptr));
            return 0;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// GUI half

int32_t GuiHalf::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
    return CallDispatcher(host_, &closed_, Half::Gui, record_, GUIOP_CLOSE, opcode, index, value, ptr, fvalue);
}

int32_t GuiHalf::Close() { return Dispatch(GUIOP_CLOSE); }

void GuiHalf::SetFloat(int32_t index, float v) {
    if (index < 0) return;
    if (static_cast<size_t>(index) >= cells.size()) cells.resize(static_cast<size_t>(index) + 1, 0u);
    cells[static_cast<size_t>(index)] = FloatBits(v);
}

void GuiHalf::SetInt(int32_t index, int32_t v) {
    if (index < 0) return;
    if (static_cast<size_t>(index) >= cells.size()) cells.resize(static_cast<size_t>(index) + 1, 0u);
    cells[static_cast<size_t>(index)] = static_cast<uint32_t>(v);
}

uint32_t GuiHalf::Bits(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= cells.size()) return 0;
    return cells[static_cast<size_t>(index)];
}

float GuiHalf::GetFloat(int32_t index) const {
    const uint32_t bits = Bits(index);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

int32_t GuiHalf::GetInt(int32_t index) const { return static_cast<int32_t>(Bits(index)); }

intptr_t GuiHalf::Answer(const Call& call, void* ptr) {
    const bool known = call.index >= 0 && static_cast<size_t>(call.index) < cells.size();
    switch (call.opcode) {
        case GH_PIN_READ:
            if (known && ptr != nullptr) std::memcpy(ptr, &cells[static_cast<size_t>(call.index)], 4);
            return 0;
        case GH_PIN_WRITE:
            // An integer arrives in value, a float in fvalue with value 0.
            if (known) cells[static_cast<size_t>(call.index)] =
                call.value != 0 ? static_cast<uint32_t>(call.value) : FloatBits(call.fvalue);
            return 0;
        case GH_PIN_WRITE_TEXT:
            if (ptr != nullptr) texts[call.index] = static_cast<const char*>(ptr);
            return 0;
        case GH_PIN_READ_TEXT: {
            auto it = texts.find(call.index);
            return it == texts.end() ? 0 : reinterpret_cast<intptr_t>(it->second.c_str());
        }
        case GH_PIN_READ_WIDE_TEXT: {
            auto it = wide_texts.find(call.index);
            const std::u16string empty;
            const std::u16string& text = it == wide_texts.end() ? empty : it->second;
            const intptr_t needed = static_cast<intptr_t>(text.size()) + 1;
            if (ptr == nullptr) return needed;
            const size_t room = call.value > 0 ? static_cast<size_t>(call.value) : 0;
            const size_t n = std::min(room, text.size() + 1);
            std::memcpy(ptr, text.c_str(), n * sizeof(char16_t));
            return 0;
        }
        case GH_REQUEST_8:
        case GH_REQUEST_18:
        case GH_REQUEST_19:
        case GH_QUERY_20:
            return request_answer;
        default:
            return 0;
    }
}

}  // namespace sehost
