// The DSP half against a hostile host: the input is decoded into dispatcher
// opcodes (unknown and negative ones too), process calls, events of any type,
// time stamp and data, and operations of the half itself (pin sends, timed
// sends, queries, current samples, posted events, scheduled calls, process
// selection), while every host answer (pin count, sample clock, buffers,
// base clocks, answers of sends and queries) comes from the input as well.
//
// Three kinds of half take part: the polar module's Module, the bare
// SEModule_base, and FuzzModule, whose pin descriptions (direction, data type,
// flags, a module variable or none) come from the input. After every step
// the host calls, their arguments and answers, the pins' bindings and the
// reports of the framework's checks are compared with what the framework
// promises, computed here from the descriptions and the host's answers.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "host/host.h"
#include "polar/Module.h"
#include "se_sdk2/SEModule_base.h"
#include "se_sdk2/SEPin.h"

namespace {

// Bounds the descriptions of a layout and every array that runs beside them: the names, the
// variables and the bindings read through VarOf. ReadLayout takes a byte modulo kMaxDescs + 1, so
// a layout holds 0 to 8 descriptions.
constexpr int kMaxDescs = 8;
// The largest positive pin count Answer gives. It exceeds kMaxDescs on purpose of the model: pins
// can be left over, which either repeat the last description or stay undescribed. CheckArguments
// uses it as the outer limit for pin indices.
constexpr int32_t kMaxPins = 24;
// The length of every sample buffer a pin can read from. The block size operation of HostOp keeps
// the block at or below it, so a position inside the block is also inside the buffer.
constexpr int32_t kBufferSamples = 1024;
constexpr int kMaxOps = 160;
constexpr int kMaxActionsPerProcess = 6;

enum class Class : uint8_t { Polar, Fuzz, Bare };

struct PinDesc {
    int32_t direction = DR_IN;
    int32_t datatype = DT_REAL;
    uint32_t flags = 0;
    bool variable = false;
    bool variable_buffer = false;  // DT_FSAMPLE with a variable: the variable names a buffer
};

// Copied by value into the module and kept in HalfCtx as well, so the expectations are computed
// from the checker's own copy and not from what the module holds.
struct Layout {
    int n = 0;
    PinDesc desc[kMaxDescs];
    bool select_on_open = false;
};

// What the half's own operations saw, for FuzzModule.
enum class OpKind : uint8_t {
    Close,
    Destroyed,
    PinUpdate,
    Timed,
    Notify,
    NotifyIndex,
    HostMessage,
    SampleRate,
    BlockSize,
    SpareHook,
    Tick,
};

// The meaning of a, b and c depends on the kind: for PinUpdate a is the pin index, b the status
// and p the pin; for Timed they are the time stamp and the two values. Fields a kind does not use
// stay 0, so ExpectOps can compare all of them.
struct Op {
    OpKind kind;
    int64_t a = 0;
    int64_t b = 0;
    int64_t c = 0;
    const void* p = nullptr;
};

// The literals live as long as the program, so a record may keep the pointer. The describe check
// compares the name by address, not by text.
const char* const kNames[kMaxDescs] = {"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7"};

struct Ctx;
// The way from the factory and from FuzzModule::Run, which get no context argument, to the state
// of the current input. It is set before the first half is made and null between inputs.
Ctx* g_ctx = nullptr;
struct HalfCtx;

// Each hook logs its arguments to a list owned by HalfCtx instead of by the module. That is what
// lets the Close and Destroyed entries still be read after the module is gone.
class FuzzModule : public SEModule_base {
public:
    // One storage place for a pin's variable of any width. The constructor sets the pointer
    // member, which is at least as large as the others, so a variable of any type starts with zero
    // bytes unless it names a buffer.
    union Var {
        int16_t choice;
        int8_t byte;
        float real;
        int32_t word;
        float* buffer;
    };

    // ops may be null, and then nothing is logged; NoHostProbe builds its module that way.
    // Otherwise the list must outlive the module, because the destructor still writes to it.
    FuzzModule(SEHostCallback cb, intptr_t hv, const Layout& layout, std::vector<Op>* ops)
        : SEModule_base(cb, hv), layout_(layout), ops_(ops) {
        for (int j = 0; j < kMaxDescs; ++j) {
            vars_[j].buffer = nullptr;
            if (layout_.desc[j].variable_buffer) vars_[j].buffer = Buffer();
        }
    }
    ~FuzzModule() override { Add(OpKind::Destroyed); }

    // Writes just the fields the description has. Without a variable, p->variable is left as it
    // came, and both describe checks depend on that: one expects the host's old bytes there, the
    // other the zero of a cleared record.
    bool DescribePin(int32_t index, SEPinProperties* p) override {
        if (index < 0 || index >= layout_.n) return false;
        const PinDesc& d = layout_.desc[index];
        p->name = kNames[index];
        p->direction = d.direction;
        p->datatype = d.datatype;
        p->flags = d.flags;
        if (d.variable) p->variable = &vars_[index];
        return true;
    }
    void Open() override {
        // Selecting before the base Open puts DH_PROCESS_CHANGED ahead of DH_GET_PIN_COUNT, and
        // ExpectOpen reads the calls in that order.
        if (layout_.select_on_open) SelectProcessFunction(ProcessMember<FuzzModule, &FuzzModule::Run>());
        SEModule_base::Open();
    }
    void Close() override { Add(OpKind::Close); }
    void OnPinUpdate(SEPin* pin) override { Add(OpKind::PinUpdate, pin->Index(), pin->Status(), 0, pin); }
    void OnTimedMessage(uint32_t ts, int32_t v1, int16_t v2) override { Add(OpKind::Timed, ts, v1, v2); }
    void OnNotify() override { Add(OpKind::Notify); }
    void OnNotifyIndex(int32_t index) override { Add(OpKind::NotifyIndex, index); }
    void OnHostMessage(int32_t value, int32_t index, void* ptr) override {
        Add(OpKind::HostMessage, value, index, 0, ptr);
    }
    void ApplySampleRate(float rate) override {
        // The rate is logged as its bit pattern, because a NaN rate would not compare equal to
        // itself when ExpectOps looks at it.
        Add(OpKind::SampleRate, se::FloatBits(rate));
        SEModule_base::ApplySampleRate(rate);
    }
    void ApplyBlockSize(int32_t size) override {
        Add(OpKind::BlockSize, size);
        SEModule_base::ApplyBlockSize(size);
    }
    void SpareHook() override { Add(OpKind::SpareHook, 0, 0, 0, this); }
    // Plain members to schedule: more of them than a half can remember.
    template <int N>
    void Tick() {
        // N tells the scheduled members apart in the log, and this shows that the call reached the
        // right object. Deliver expects both.
        Add(OpKind::Tick, N, 0, 0, this);
    }

    intptr_t Run();
    // The answer differs from the 0 of ProcessNothing and the 0x1234 of Run, so the value the host
    // gets back shows which process member ran.
    intptr_t RunAlt() { return 0x5A; }

    const Var* VarOf(int j) const { return &vars_[j]; }
    // The buffer a DT_FSAMPLE variable names, the same for every half.
    static float* Buffer() {
        static float buffer[kBufferSamples];
        // The initializer of a local static runs once, on the first call, so the buffer is filled
        // before anyone gets its address. The samples rise by a half: sample 0 is -7, sample 14 is
        // 0 and sample 20 is 3.
        static const bool filled = [] {
            for (int32_t k = 0; k < kBufferSamples; ++k) buffer[k] = static_cast<float>(k) * 0.5f - 7.0f;
            return true;
        }();
        (void)filled;
        return buffer;
    }

    // The cast to the base's member type comes before the word is taken, so members of FuzzModule
    // and of SEModule_base give comparable words. Deliver and the schedule check identify a member
    // by this word alone.
    static intptr_t Word(void (FuzzModule::*m)()) { return MemberWord(static_cast<MemberCall>(m)); }
    static intptr_t BaseWord(void (SEModule_base::*m)()) { return MemberWord(m); }

private:
    void Add(OpKind k, int64_t a = 0, int64_t b = 0, int64_t c = 0, const void* p = nullptr) {
        if (ops_ != nullptr) ops_->push_back(Op{k, a, b, c, p});
    }
    Layout layout_;
    std::vector<Op>* ops_;
    Var vars_[kMaxDescs];
};

// The plain members of FuzzModule that can be scheduled.
constexpr int kTicks = SEModule_base::kMemberSlots + 4;
using Tick = void (FuzzModule::*)();
const Tick kTick[kTicks] = {
    &FuzzModule::Tick<0>,  &FuzzModule::Tick<1>,  &FuzzModule::Tick<2>,  &FuzzModule::Tick<3>,
    &FuzzModule::Tick<4>,  &FuzzModule::Tick<5>,  &FuzzModule::Tick<6>,  &FuzzModule::Tick<7>,
    &FuzzModule::Tick<8>,  &FuzzModule::Tick<9>,  &FuzzModule::Tick<10>, &FuzzModule::Tick<11>,
    &FuzzModule::Tick<12>, &FuzzModule::Tick<13>, &FuzzModule::Tick<14>, &FuzzModule::Tick<15>,
    &FuzzModule::Tick<16>, &FuzzModule::Tick<17>, &FuzzModule::Tick<18>, &FuzzModule::Tick<19>,
};
// The table has 20 entries for kMemberSlots + 4 members, which fits 16 slots. With more slots the
// rest of the array would silently be null members; the assertion stops the build until the table
// is extended.
static_assert(kTicks == 20, "one entry per tick");

// The process members the halves here install.
SEProcessMember NothingMember() { return SEModule_base::ProcessMember<SEModule_base, &SEModule_base::ProcessNothing>(); }
SEProcessMember IdleMember() { return SEModule_base::ProcessMember<Module, &Module::ProcessIdle>(); }
SEProcessMember RunMember() { return SEModule_base::ProcessMember<FuzzModule, &FuzzModule::Run>(); }
SEProcessMember RunAltMember() { return SEModule_base::ProcessMember<FuzzModule, &FuzzModule::RunAlt>(); }

// A call of the host, as the host saw it.
struct HostCall {
    // Answer appends one record per callback in order of arrival, and Calls reads them back in the
    // same order once the operation has returned.
    int32_t opcode, index, value;
    intptr_t ptr;
    uint32_t fbits;
    // What the host really gave back. The expected results are worked out from this value, since
    // the answers come from the input and cannot be known beforehand.
    intptr_t answer;
    SEEvent event;  // DH_POST_EVENT: the record at ptr during the call
};

// What a pin should look like.
struct PinWant {
    // These defaults are themselves an expectation: a pin that no description reaches must report
    // data type 1, status 0 and no value address.
    int32_t datatype = 1;
    int kind = 0;            // 0 no value, 1 own storage, 2 the module's variable
    const void* variable = nullptr;
    intptr_t buffer = 0;     // DT_FSAMPLE with own storage: the host's buffer
    int32_t status = 0;
};

// The checker's model of one half. The module holds the address of ops, so a HalfCtx must stay
// where it is while its half lives; MakeHalf therefore resets it in place rather than replacing
// the object.
struct HalfCtx {
    standin::DspHalf* half = nullptr;
    Class cls = Class::Bare;
    Layout layout;
    std::vector<HostCall> calls;
    // Copies of the events the half posted and the host has not delivered yet. HostOp takes them
    // out in any order, and some may never be delivered.
    std::vector<SEEvent> posted;
    // Mirrors the half's member slots: distinct words, at most kMemberSlots of them. Delivery and
    // reopening do not free a slot; the list starts empty again when MakeHalf puts a new half in
    // place.
    std::vector<intptr_t> remembered;  // member words handed out by ScheduleCall
    std::vector<Op> ops;
    int32_t pin_count = 0;  // of the array; 0 without one
    std::vector<PinWant> pins;
    bool opened = false;
    bool Remembers(intptr_t word) const {
        for (intptr_t w : remembered)
            if (w == word) return true;
        return false;
    }
    // Moves when HostOp prepares an event. The answer to DH_GET_SAMPLE_CLOCK may differ from it,
    // so checks use the recorded answer and take this value just as a starting point for nearby
    // time stamps.
    uint32_t clock = 0;  // the host's own sample clock
    int32_t block = 1024;

    SEModule_base* obj() const { return static_cast<SEModule_base*>(half->record()->object); }
    // The downcast is valid for the Fuzz class alone, so the other classes get null. Callers test
    // the class first or use it in paths where a description has a variable, which the polar and
    // bare halves never have.
    FuzzModule* fuzz() const { return cls == Class::Fuzz ? static_cast<FuzzModule*>(obj()) : nullptr; }
    int ndesc() const { return cls == Class::Polar ? 7 : cls == Class::Fuzz ? layout.n : 0; }
};

// Lives for one input. The halves are plain members, so their addresses stay fixed, which the
// modules' log pointers need. The next_ fields are a hand-over to FuzzMakeModule and must be set
// before the host makes a half.
struct Ctx {
    explicit Ctx(fuzz::Stream& stream);
    fuzz::Stream& s;
    standin::Host host;
    HalfCtx halves[2];
    // The host's sample buffers, the same for every input.
    static std::vector<float>* Buffers();
    // What the factory makes next.
    Class next_class = Class::Bare;
    Layout next_layout;
    std::vector<Op>* next_ops = nullptr;
    int in_process = 0;
};

// Stands in for the module's own factory. A DSP half is made from the next_ fields of the context;
// any other type, or a call while no context is set, goes to makeModule. The caller gets the
// record, and the object behind it is released through the close opcode.
void* SE_CDECL FuzzMakeModule(int32_t index, int32_t type, SEHostCallback cb, intptr_t hv) {
    if (type != MT_DSP || g_ctx == nullptr) return makeModule(index, type, cb, hv);
    Ctx& c = *g_ctx;
    switch (c.next_class) {
        case Class::Polar:
            return makeModule(index, type, cb, hv);
        case Class::Fuzz:
            return (new FuzzModule(cb, hv, c.next_layout, c.next_ops))->Record();
        default:
            return (new SEModule_base(cb, hv))->Record();
    }
}

Ctx::Ctx(fuzz::Stream& stream) : s(stream), host(standin::ModuleApi{&getModuleProperties, &FuzzMakeModule}) {}

std::vector<float>* Ctx::Buffers() {
    static std::vector<float> buffers[3];
    if (buffers[0].empty()) {
        for (int b = 0; b < 3; ++b) {
            buffers[b].resize(kBufferSamples);
            // The values name their place: sample 5 of buffer 2 is 20005. With 1024 samples per
            // buffer the ranges cannot overlap, so a read from the wrong buffer or position gives
            // a wrong number.
            for (int32_t k = 0; k < kBufferSamples; ++k)
                buffers[b][static_cast<size_t>(k)] = static_cast<float>(b * 10000 + k);
        }
    }
    return buffers;
}

// ---------------------------------------------------------------------------
// Reading the input

int32_t DataType(fuzz::Stream& s) {
    static const int32_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, DT_FSAMPLE, DT_REAL, DT_CHOICE};
    // Bytes below 224 pick from the 14 entries, 16 bytes for each: 30 gives entry 2. The remaining
    // 32 bytes let the input supply any 32-bit type, negative ones included.
    const uint8_t k = s.U8();
    return k < 14 * 16 ? types[k % 14] : s.I32();
}

uint32_t Flags(fuzz::Stream& s) {
    // Each of the low five bits switches one named flag, so combinations are frequent: 9 gives
    // IO_REPEAT_LAST with IO_UI_WITH_DSP_PIN. Bit 32 adds a raw word, which may set the same named
    // flags again.
    const uint8_t k = s.U8();
    uint32_t f = 0;
    if (k & 1) f |= IO_REPEAT_LAST;
    if (k & 2) f |= IO_PRIVATE;
    if (k & 4) f |= IO_UI_COMMUNICATION;
    if (k & 8) f |= IO_UI_WITH_DSP_PIN;
    if (k & 16) f |= IO_PATCH_STORE;
    if (k & 32) f |= s.U32();  // other bits pass untouched
    return f;
}

Layout ReadLayout(fuzz::Stream& s) {
    Layout layout;
    layout.n = s.U8() % (kMaxDescs + 1);
    layout.select_on_open = s.Bit();
    for (int j = 0; j < layout.n; ++j) {
        PinDesc& d = layout.desc[j];
        const uint8_t dir = s.U8();
        // Mostly an input or an output by the lowest bit; 16 of the 256 byte values read an
        // arbitrary direction instead, which must come through unchanged.
        d.direction = dir < 240 ? (dir & 1) : s.I32();
        d.datatype = DataType(s);
        d.flags = Flags(s);
        const uint8_t v = s.U8();
        // One description in four gets a variable, and half of those name a buffer: 4 gives a
        // variable with a buffer, 8 a variable that starts at zero, 5 no variable. The buffer
        // choice does not look at the data type.
        d.variable = (v & 3) == 0;
        d.variable_buffer = d.variable && (v & 4) != 0;
    }
    return layout;
}

// ---------------------------------------------------------------------------
// Checking

// The rate kept, bit for bit. On 32-bit x86 a float that a function returns
// passes the x87 stack, which makes a signalling NaN quiet: there the quiet
// form of the same NaN counts as kept.
bool SameRate(float got, float want) {
    const uint32_t g = se::FloatBits(got);
    const uint32_t w = se::FloatBits(want);
    if (g == w) return true;
#if defined(__i386__)
    // A NaN has all exponent bits set and a fraction that is not 0. Setting the top fraction bit
    // makes it quiet, so 0x7F800001 may come back as 0x7FC00001. An infinity has fraction 0 and
    // must match exactly.
    const bool nan = (w & 0x7F800000u) == 0x7F800000u && (w & 0x007FFFFFu) != 0;
    return nan && g == (w | 0x00400000u);
#else
    return false;
#endif
}

// The data types for which a pin without a variable keeps a value inside itself. For every other
// type the pin is expected to have no value address.
bool HasStorage(int32_t datatype) {
    switch (static_cast<uint32_t>(datatype)) {
        case 0: case 4: case 5: case 6: case 8: return true;
        default: return false;
    }
}

// Compares what one operation did with what it should have done. Construct it before the
// operation, take the expected host calls with Next in order, then call Done, which fails on a
// surplus call or on a different number of check reports.
class Calls {
public:
    explicit Calls(HalfCtx& h) : h_(h), pos_(h.calls.size()), reports_(fuzz::CheckCounter::Total()) {}

    // The reference points into h.calls and is valid until the half calls the host again, since a
    // new record may move the vector. Callers run the operation first and read the records
    // afterwards.
    const HostCall& Next(int32_t opcode, const char* what) {
        FUZZ_REQUIRE(pos_ < h_.calls.size(), "%s: expected host opcode %d, none came", what, opcode);
        const HostCall& c = h_.calls[pos_++];
        FUZZ_REQUIRE(c.opcode == opcode, "%s: host opcode %d, expected %d", what, c.opcode, opcode);
        return c;
    }
    // The report count is the total since construction, so an operation must add up all the
    // reports it provokes, those of PinAt included.
    void Done(const char* what, long reports) {
        FUZZ_REQUIRE(pos_ == h_.calls.size(), "%s: %lu more host calls than expected (next opcode %d)", what,
                     static_cast<unsigned long>(h_.calls.size() - pos_), h_.calls[pos_].opcode);
        const long got = fuzz::CheckCounter::Total() - reports_;
        FUZZ_REQUIRE(got == reports, "%s: %ld check reports, expected %ld", what, got, reports);
    }

private:
    HalfCtx& h_;
    size_t pos_;
    long reports_;
};

// The rules every DSP-side call keeps, checked as it arrives.
void CheckArguments(const HalfCtx& h, const standin::Call& call, void* ptr) {
    // The comparison of the bits is the stricter half: -0.0f equals 0.0f but has the bits
    // 0x80000000, and it is refused.
    FUZZ_REQUIRE(call.fvalue == 0.0f && se::FloatBits(call.fvalue) == 0, "opcode %d with fvalue 0x%08x", call.opcode,
                 se::FloatBits(call.fvalue));
    switch (call.opcode) {
        // Sends carry free values and a free pointer word, so nothing general holds for them. Act
        // compares their arguments with what it passed in.
        case DH_PIN_SEND:
        case DH_PIN_SEND_TIMED:
            break;
        case DH_PIN_QUERY:
        case DH_GET_PIN_BUFFER:
        case DH_GET_BUFFER_BASE_CLOCK:
            FUZZ_REQUIRE(call.value == 0 && ptr == nullptr, "opcode %d with value %d", call.opcode, call.value);
            // Merely the outer bound, 0 to 23. Whether the call names the right pin is checked
            // where the expected pin is known.
            FUZZ_REQUIRE(call.index >= 0 && call.index < kMaxPins, "opcode %d for pin %d", call.opcode, call.index);
            (void)h;
            break;
        case DH_GET_SAMPLE_CLOCK:
        case DH_IDLE:
        case DH_GET_PIN_COUNT:
        case DH_PROCESS_CHANGED:
            FUZZ_REQUIRE(call.index == 0 && call.value == 0 && ptr == nullptr, "opcode %d with arguments",
                         call.opcode);
            break;
        case DH_POST_EVENT:
            FUZZ_REQUIRE(call.index == 0 && call.value == 0 && ptr != nullptr, "DH_POST_EVENT arguments");
            break;
        default:
            FUZZ_REQUIRE(false, "the DSP half sent opcode %d", call.opcode);
    }
}

intptr_t Wide(fuzz::Stream& s, int32_t v) {
    // On a 64-bit build an answer may carry high bits the half must ignore.
    // The byte is read on every build, so that every leg decodes alike.
    const uint8_t k = s.U8();
    // One byte value in 256 adds the high bits: 5 becomes 0x700000005. Cut to 32 bits it is 5
    // again, so a half that narrows the answer behaves as if they were absent.
    if (sizeof(intptr_t) > 4 && k == 0xA5)
        return static_cast<intptr_t>((static_cast<uint64_t>(0x7u) << 32) | static_cast<uint32_t>(v));
    return v;
}

std::optional<intptr_t> Answer(Ctx& c, const standin::Call& call, void* ptr) {
    HalfCtx* hp = nullptr;
    // The record tells which half is calling. While MakeHalf is making a half its entry is still
    // null, so a callback from a constructor would find no owner and fail here.
    for (HalfCtx& h : c.halves)
        if (h.half != nullptr && call.record == h.half->record()) hp = &h;
    FUZZ_REQUIRE(hp != nullptr, "a callback with a record the host does not hold (opcode %d)", call.opcode);
    HalfCtx& h = *hp;
    CheckArguments(h, call, ptr);
    fuzz::Stream& s = c.s;
    intptr_t answer = 0;
    HostCall rec{call.opcode, call.index, call.value, call.ptr, se::FloatBits(call.fvalue), 0, SEEvent{}};
    switch (call.opcode) {
        case DH_GET_SAMPLE_CLOCK: {
            const uint8_t k = s.U8();
            uint32_t clock = h.clock;
            // Half of the byte values answer with the host's clock, a quarter shift it by -128 to
            // 127 with unsigned wraparound, and the last quarter give any clock at all.
            if (k >= 128 && k < 192) clock += static_cast<uint32_t>(s.U8()) - 128u;
            else if (k >= 192) clock = s.U32();
            answer = Wide(s, static_cast<int32_t>(clock));
            break;
        }
        case DH_GET_PIN_COUNT: {
            const uint8_t k = s.U8();
            int32_t n;
            // Usually 0 to 24 pins. The next ranges give -1 to -256, then INT32_MIN, then 0, and
            // for all of these the half must end up without a pin array.
            if (k < 200) n = k % (kMaxPins + 1);
            else if (k < 220) n = -static_cast<int32_t>(s.U8()) - 1;
            else if (k < 230) n = INT32_MIN;
            else n = 0;
            answer = Wide(s, n);
            break;
        }
        case DH_GET_PIN_BUFFER: {
            const uint8_t k = s.U8();
            // One answer in eight is a null buffer, which CurrentSample has to turn into silence.
            // The others pick one of the three shared buffers.
            answer = k < 32 ? 0 : reinterpret_cast<intptr_t>(Ctx::Buffers()[k % 3].data());
            break;
        }
        case DH_GET_BUFFER_BASE_CLOCK: {
            const uint8_t k = s.U8();
            uint32_t base;
            // Mostly the buffer starts up to 63 samples before the clock. Bases 0 to 7 samples
            // ahead, and arbitrary ones, make the difference of clock and base wrap to a large
            // position outside the block.
            if (k < 160) base = h.clock - (k % 64);
            else if (k < 200) base = h.clock + (k % 8);
            else base = s.U32();
            answer = Wide(s, static_cast<int32_t>(base));
            break;
        }
        case DH_POST_EVENT:
            // The record is copied now because the pointer is good for the duration of the call.
            // The same copy serves CheckPosted and a later delivery by HostOp.
            std::memcpy(&rec.event, ptr, sizeof rec.event);
            h.posted.push_back(rec.event);
            answer = s.Bit() ? s.I32() : 0;
            break;
        default:  // sends, queries, idle, process changed: answers passed back or ignored
            answer = s.Bit() ? Wide(s, s.I32()) : 0;
            break;
    }
    rec.answer = answer;
    h.calls.push_back(rec);
    return answer;
}

// The expected binding of Open, from the descriptions and the host's count.
void ExpectOpen(HalfCtx& h, Calls& calls, bool process_changes) {
    // A changed process member is announced before the pins are counted; when the selected member
    // is already installed, no such call may come.
    if (process_changes) calls.Next(DH_PROCESS_CHANGED, "open: process");
    const HostCall& count_call = calls.Next(DH_GET_PIN_COUNT, "open: pin count");
    const int32_t count = static_cast<int32_t>(count_call.answer);
    // Every open replaces the pins of the one before; no count, no array.
    h.pins.clear();
    h.pin_count = count > 0 ? count : 0;
    if (count <= 0) return;
    h.pins.assign(static_cast<size_t>(count), PinWant());
    const int n = h.ndesc();
    auto desc_of = [&](int j, PinDesc& d) {
        // The polar module's pins written out by hand: seven, the first a choice, pins 3 and 4
        // outputs, and none bound to a variable.
        if (h.cls == Class::Polar) {
            d.direction = (j == 3 || j == 4) ? DR_OUT : DR_IN;
            d.datatype = j == 0 ? DT_CHOICE : DT_REAL;
            d.flags = IO_UI_COMMUNICATION;
            d.variable = false;
        } else {
            d = h.layout.desc[j];
        }
    };
    // Sets the expected binding of pin k from description j. A buffer is requested for DT_FSAMPLE
    // pins with own storage alone, one call per pin in rising order. Repeated pins pass
    // with_variable as false, so no two pins share a module variable.
    auto setup = [&](int32_t k, const PinDesc& d, bool with_variable, int j) {
        PinWant& p = h.pins[static_cast<size_t>(k)];
        p.datatype = d.datatype;
        p.status = 0;
        if (with_variable && d.variable) {
            p.kind = 2;
            p.variable = h.fuzz()->VarOf(j);
        } else if (HasStorage(d.datatype)) {
            p.kind = 1;
            if (d.datatype == DT_FSAMPLE) {
                const HostCall& b = calls.Next(DH_GET_PIN_BUFFER, "open: buffer");
                FUZZ_REQUIRE(b.index == k, "buffer asked for pin %d, expected %d", b.index, k);
                p.buffer = b.answer;
            }
        } else {
            p.kind = 0;
        }
    };
    int j = 0;
    int32_t i = 0;
    PinDesc d;
    // j walks the descriptions and i the host's pins. A description without a DSP pin uses up j
    // but not i, so with the middle one of three lacking a DSP pin, description 2 lands on pin 1.
    while (j < n) {
        if (i >= count) break;
        desc_of(j, d);
        if (SEGetsDspPin(d.flags)) {
            setup(i, d, true, j);
            ++i;
        }
        ++j;
    }
    // The walk stops at the first index without description, or when the
    // pins are used up; description j - 1 is the last one it went past.
    if (j > 0) {
        desc_of(j - 1, d);
        // The leftover pins repeat the last description if it has a DSP pin and asks for it: with
        // pins 0 and 1 bound and a count of 5, pins 2 to 4 follow. If the walk ended because the
        // pins ran out, i equals count and nothing repeats.
        if (SEGetsDspPin(d.flags) && (d.flags & IO_REPEAT_LAST) != 0)
            for (int32_t k = i; k < count; ++k) setup(k, d, false, j - 1);
    }
}

void CheckPins(HalfCtx& h, const char* what) {
    SEModule_base* obj = h.obj();
    FUZZ_REQUIRE(obj->PinCount() == h.pin_count, "%s: %d pins, expected %d", what, obj->PinCount(), h.pin_count);
    // Reading existing pins must leave the report counter alone; the last check of this function
    // compares against this value.
    const long before = fuzz::CheckCounter::Total();
    for (int32_t k = 0; k < h.pin_count; ++k) {
        SEPin* pin = obj->PinAt(k);
        FUZZ_REQUIRE(pin != nullptr, "%s: no pin %d", what, k);
        const PinWant& w = h.pins[static_cast<size_t>(k)];
        FUZZ_REQUIRE(pin->Module() == obj && pin->Index() == k && pin->Status() == w.status,
                     "%s: pin %d: index %d status %d (expected %d)", what, k, pin->Index(), pin->Status(), w.status);
        FUZZ_REQUIRE(pin->DataType() == w.datatype, "%s: pin %d data type %d, expected %d", what, k, pin->DataType(),
                     w.datatype);
        const char* self = reinterpret_cast<const char*>(pin);
        const char* value = static_cast<const char*>(pin->ValuePtr());
        switch (w.kind) {
            case 0:
                FUZZ_REQUIRE(value == nullptr, "%s: pin %d has a value address", what, k);
                break;
            case 2:
                FUZZ_REQUIRE(value == w.variable, "%s: pin %d not bound to its variable", what, k);
                break;
            default:
                // Own storage has to lie inside the pin object itself, so its lifetime is that of
                // the pin and two pins cannot share it.
                FUZZ_REQUIRE(value >= self && value < self + sizeof(SEPin), "%s: pin %d storage elsewhere", what, k);
                if (w.datatype == DT_FSAMPLE) {
                    intptr_t buffer;
                    std::memcpy(&buffer, value, sizeof buffer);
                    FUZZ_REQUIRE(buffer == w.buffer, "%s: pin %d buffer is not the host's", what, k);
                } else {
                    // A 16-bit, 8-bit or 32-bit value that starts at 0.
                    const size_t width = w.datatype == DT_CHOICE ? 2 : w.datatype == 4 ? 1 : 4;
                    for (size_t b = 0; b < width; ++b)
                        FUZZ_REQUIRE(value[b] == 0, "%s: pin %d own value is not 0", what, k);
                }
                break;
        }
    }
    FUZZ_REQUIRE(fuzz::CheckCounter::Total() == before, "%s: PinAt of an existing pin reported", what);
}

// The pin PinAt gives for an index, with its reports.
SEPin* TakePin(HalfCtx& h, int32_t k, long& reports) {
    // Out of range indices are tried on purpose: the pin is then null, exactly one report is due,
    // and reports is raised so that the caller's Done expects it. A caller that gets null stops
    // there and must find no host call.
    SEPin* pin = h.obj()->PinAt(k);
    if (h.pin_count == 0) {
        ++reports;
        FUZZ_REQUIRE(pin == nullptr && fuzz::CheckCounter::Of(se::check::kPinsExist) > 0, "PinAt without pins");
    } else if (k < 0 || k >= h.pin_count) {
        ++reports;
        FUZZ_REQUIRE(pin == nullptr, "PinAt(%d) of %d pins gave a pin", k, h.pin_count);
    } else {
        FUZZ_REQUIRE(pin != nullptr && pin->Index() == k, "PinAt(%d) gave another pin", k);
    }
    return pin;
}

void CheckPosted(HalfCtx& h, const HostCall& post, uint32_t ts, int32_t type, int32_t v1, int32_t v2, intptr_t data) {
    // The event must arrive at the host field by field as it was given, with reserved set to 0.
    const SEEvent& e = post.event;
    FUZZ_REQUIRE(e.time_stamp == ts && e.type == type && e.value1 == v1 && e.value2 == v2 && e.data == data &&
                     e.reserved == 0,
                 "posted event (%u, %d, %d, %d, %ld, %ld), expected (%u, %d, %d, %d, %ld, 0)", e.time_stamp, e.type,
                 e.value1, e.value2, static_cast<long>(e.data), static_cast<long>(e.reserved), ts, type, v1, v2,
                 static_cast<long>(data));
    (void)h;
}

// A member word for an event: one the half handed out, one of a member it
// never scheduled, or any other word a host could make up.
intptr_t AnyWord(HalfCtx& h, fuzz::Stream& s) {
    const uint8_t k = s.U8();
    // Two of six choices take a remembered word, which runs when delivered, or 0 while there is
    // none. The others may name a member that was never scheduled, or one of a class this half is
    // not; Deliver then expects a report and no call.
    switch (k % 6) {
        case 0:
        case 1:
            if (!h.remembered.empty()) return h.remembered[s.U8() % h.remembered.size()];
            return 0;
        case 2:
            return FuzzModule::Word(kTick[s.U8() % kTicks]);
        case 3:
            return FuzzModule::BaseWord(s.Bit() ? &SEModule_base::SpareHook : &SEModule_base::OnNotify);
        case 4:
            return 0;
        default:
            return static_cast<intptr_t>(s.I32());
    }
}

// One operation of the half itself, as its own code would run it.
void Act(Ctx& c, HalfCtx& h) {
    fuzz::Stream& s = c.s;
    SEModule_base* obj = h.obj();
    Calls calls(h);
    long reports = 0;
    const uint8_t what = s.U8() % 11;
    const int32_t k = s.Small(h.pin_count + 2);
    switch (what) {
        case 0: {  // Send
            SEPin* pin = TakePin(h, k, reports);
            // The operands are read before the null test, so the bytes that follow decode the same
            // way whether or not the pin exists.
            const intptr_t first = static_cast<intptr_t>(s.I32());
            const int32_t v = s.I32();
            if (pin == nullptr) break;
            const intptr_t a = pin->Send(first, v);
            const HostCall& call = calls.Next(DH_PIN_SEND, "Send");
            FUZZ_REQUIRE(call.index == k && call.value == v && call.ptr == first && a == call.answer, "Send arguments");
            break;
        }
        case 1: {  // SendAt
            SEPin* pin = TakePin(h, k, reports);
            // Near times run from two samples before the host's clock to two after it, the range
            // where late and punctual differ by one.
            const uint32_t at = s.Bit() ? h.clock + (s.U8() % 5) - 2 : s.U32();
            const int32_t v = s.I32();
            if (pin == nullptr) break;
            const long late = fuzz::CheckCounter::Of(se::check::kSendClock);
            const intptr_t a = pin->SendAt(at, v);
            // The clock is asked for before the send. Being late is reported but does not hold the
            // message back, so both calls are expected in either case.
            const uint32_t now = static_cast<uint32_t>(calls.Next(DH_GET_SAMPLE_CLOCK, "SendAt: clock").answer);
            const HostCall& call = calls.Next(DH_PIN_SEND_TIMED, "SendAt");
            FUZZ_REQUIRE(call.index == k && call.value == v &&
                             static_cast<uint32_t>(static_cast<uintptr_t>(call.ptr)) == at && a == call.answer,
                         "SendAt arguments");
            // A plain unsigned comparison: 98 against a clock of 100 is late, 100 is not. Times
            // are not compared across a wraparound, so 0 is late at clock 0xFFFFFFFF.
            const bool past = at < now;
            FUZZ_REQUIRE(fuzz::CheckCounter::Of(se::check::kSendClock) - late == (past ? 1 : 0), "SendAt at %u, clock %u", at, now);
            reports += past ? 1 : 0;
            break;
        }
        case 2: {  // Query
            SEPin* pin = TakePin(h, k, reports);
            if (pin == nullptr) break;
            const bool q = pin->Query();
            const HostCall& call = calls.Next(DH_PIN_QUERY, "Query");
            // The whole answer counts, not its low half: on a 64-bit build 0x700000000 means yes
            // although its lower 32 bits are 0.
            FUZZ_REQUIRE(call.index == k && q == (call.answer != 0), "Query answer");
            break;
        }
        case 3: {  // CurrentSample
            SEPin* pin = TakePin(h, k, reports);
            if (pin == nullptr) break;
            const PinWant& w = h.pins[static_cast<size_t>(k)];
            const float got = pin->CurrentSample();
            // For any other data type the pin reports once and gives 0 without asking the host for
            // anything.
            if (w.datatype != DT_FSAMPLE) {
                ++reports;
                FUZZ_REQUIRE(se::FloatBits(got) == 0, "CurrentSample of a pin of type %d", w.datatype);
                break;
            }
            const uint32_t base = static_cast<uint32_t>(calls.Next(DH_GET_BUFFER_BASE_CLOCK, "sample: base").answer);
            const uint32_t now = static_cast<uint32_t>(calls.Next(DH_GET_SAMPLE_CLOCK, "sample: clock").answer);
            const float* buffer = nullptr;
            // The module's variable is read now, through its address, because it names the buffer
            // itself. A variable that was not given a buffer holds null, which gives 0 with no
            // report, though both clock calls were already made.
            if (w.kind == 2) std::memcpy(&buffer, w.variable, sizeof buffer);
            else buffer = reinterpret_cast<const float*>(w.buffer);
            if (buffer == nullptr) {
                FUZZ_REQUIRE(se::FloatBits(got) == 0, "CurrentSample without a buffer");
                break;
            }
            // Unsigned subtraction: clock 1000 and base 960 give position 40, while a base 5
            // samples ahead gives 4294967291 and fails the block test below. A block size of 0 or
            // less admits no position at all.
            const uint32_t position = now - base;
            const int32_t block = obj->CurrentBlockSize();
            if (block <= 0 || position >= static_cast<uint32_t>(block)) {
                ++reports;
                FUZZ_REQUIRE(se::FloatBits(got) == 0, "CurrentSample outside the block");
                break;
            }
            FUZZ_REQUIRE(se::FloatBits(got) == se::FloatBits(buffer[position]), "CurrentSample at %u: wrong sample",
                         position);
            break;
        }
        case 4: {  // PostEvent
            const uint32_t ts = s.Bit() ? h.clock + (s.U8() % 5) - 2 : s.U32();
            int32_t type = s.I32();
            // Half of the time the type is cut to 0 to 23, where the known event types are more
            // likely. The half must post any type unchanged.
            if (s.Bit()) type = static_cast<int32_t>(s.U8() % 24);
            const int32_t v1 = s.I32();
            const int32_t v2 = s.I32();
            const intptr_t data = type == EV_MEMBER_CALL ? AnyWord(h, s) : static_cast<intptr_t>(s.Small(kMaxPins));
            const long late = fuzz::CheckCounter::Of(se::check::kPostClock);
            obj->PostEvent(ts, type, v1, v2, data);
            const uint32_t now = static_cast<uint32_t>(calls.Next(DH_GET_SAMPLE_CLOCK, "PostEvent: clock").answer);
            CheckPosted(h, calls.Next(DH_POST_EVENT, "PostEvent"), ts, type, v1, v2, data);
            // As with SendAt, an event for the past is reported once and still posted.
            const bool past = ts < now;
            FUZZ_REQUIRE(fuzz::CheckCounter::Of(se::check::kPostClock) - late == (past ? 1 : 0), "PostEvent at %u, clock %u", ts,
                         now);
            reports += past ? 1 : 0;
            break;
        }
        case 5: {  // ScheduleCall
            const uint32_t ts = s.Bit() ? h.clock + (s.U8() % 5) - 2 : s.U32();
            const uint8_t m = s.U8();
            intptr_t word;
            bool null_member = false;
            // The byte splits into plain members, a virtual one through FuzzModule, base members,
            // and from 240 on a null member. Halves of the other classes have no ticks, so for
            // them everything below 240 schedules a base member.
            if (m < 160 && h.cls == Class::Fuzz) {
                const Tick tick = kTick[m % kTicks];
                static_cast<FuzzModule*>(obj)->ScheduleCall(ts, tick);
                word = FuzzModule::Word(tick);
                // The lowest bit of the word separates the two kinds of member pointer: even for a
                // plain function, odd for a virtual one. A platform that lays member pointers out
                // differently would fail here.
                FUZZ_REQUIRE((word & 1) == 0, "a plain member's word is odd");
            } else if (m < 192 && h.cls == Class::Fuzz) {
                static_cast<FuzzModule*>(obj)->ScheduleCall(ts, &FuzzModule::SpareHook);
                word = FuzzModule::Word(&FuzzModule::SpareHook);
                FUZZ_REQUIRE((word & 1) == 1, "a virtual member's word is even");
            } else if (m < 240) {
                const bool spare = (m & 1) != 0;
                obj->ScheduleCall(ts, spare ? &SEModule_base::SpareHook : &SEModule_base::OnNotify);
                word = FuzzModule::BaseWord(spare ? &SEModule_base::SpareHook : &SEModule_base::OnNotify);
            } else {
                obj->ScheduleCall(ts, static_cast<void (SEModule_base::*)()>(nullptr));
                word = 0;
                null_member = true;
            }
            // A known word posts without taking a slot. A new word needs a free one: after 16
            // distinct members the 17th is refused with a single report, while the first 16 can
            // still be scheduled again.
            bool posts = !null_member && h.Remembers(word);
            if (!null_member && !posts && h.remembered.size() < static_cast<size_t>(SEModule_base::kMemberSlots)) {
                h.remembered.push_back(word);
                posts = true;
            }
            if (!posts) {
                ++reports;  // a null member, or a new one with every slot taken
                break;
            }
            // Reached when the member was accepted. The posted event carries the word in data and
            // zeros in both values, which is what Deliver later looks up.
            const uint32_t now = static_cast<uint32_t>(calls.Next(DH_GET_SAMPLE_CLOCK, "ScheduleCall: clock").answer);
            CheckPosted(h, calls.Next(DH_POST_EVENT, "ScheduleCall"), ts, EV_MEMBER_CALL, 0, 0, word);
            reports += ts < now ? 1 : 0;
            break;
        }
        case 6: {  // SampleClock
            const uint32_t got = obj->SampleClock();
            FUZZ_REQUIRE(got == static_cast<uint32_t>(calls.Next(DH_GET_SAMPLE_CLOCK, "SampleClock").answer),
                         "SampleClock answer");
            break;
        }
        case 7: {  // QueryPinProperties on a record full of other bytes
            SEPinProperties p;
            // The fill shows which bytes the query writes. It must clear the whole record first:
            // an index without description leaves all zeros, and fields a description does not set
            // read as 0. DSPOP_DESCRIBE_PIN instead leaves such fields as the host had them.
            std::memset(&p, 0xA7, sizeof p);
            const bool described = obj->QueryPinProperties(k, &p);
            FUZZ_REQUIRE(described == (k >= 0 && k < h.ndesc()), "QueryPinProperties(%d) answered %d", k, described);
            if (!described) {
                const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&p);
                for (size_t b = 0; b < sizeof p; ++b) FUZZ_REQUIRE(bytes[b] == 0, "record not cleared");
            } else if (h.cls == Class::Fuzz) {
                const PinDesc& d = h.layout.desc[k];
                FUZZ_REQUIRE(p.direction == d.direction && p.datatype == d.datatype && p.flags == d.flags &&
                                 p.spare1 == 0 && p.spare2 == 0 && p.valueText == nullptr &&
                                 p.variable == (d.variable ? h.fuzz()->VarOf(k) : nullptr),
                             "QueryPinProperties(%d) record", k);
            } else {
                FUZZ_REQUIRE(p.flags == IO_UI_COMMUNICATION && p.variable == nullptr && p.spare1 == 0 && p.spare2 == 0,
                             "polar QueryPinProperties(%d) record", k);
            }
            break;
        }
        case 8: {  // SelectProcessFunction
            SEProcessMember m;
            const uint8_t which = s.U8() % 5;
            // The choice is limited to members that fit the half's class, since running a member
            // of another class on this object would be undefined.
            if (which == 0) m = NothingMember();
            else if (h.cls == Class::Fuzz && which == 1) m = RunMember();
            else if (h.cls == Class::Fuzz && which == 2) m = RunAltMember();
            else if (h.cls == Class::Polar && which <= 2) m = IdleMember();
            else {
                m = obj->CurrentProcessFunction();
                if (which == 3) m.adjustment = 4;  // the same entry, another adjustment: another member
            }
            const SEProcessMember before = obj->CurrentProcessFunction();
            // Members are the same when entry and adjustment agree, or when both entries are null,
            // where the adjustment has no meaning. Selecting the same member must neither tell the
            // host nor change what is installed.
            const bool same = m.entry == before.entry && (m.adjustment == before.adjustment || m.entry == nullptr);
            obj->SelectProcessFunction(m);
            if (!same) calls.Next(DH_PROCESS_CHANGED, "SelectProcessFunction");
            const SEProcessMember now = obj->CurrentProcessFunction();
            const SEProcessMember want = same ? before : m;
            FUZZ_REQUIRE(now.entry == want.entry && now.adjustment == want.adjustment &&
                             h.half->record()->process == want.entry,
                         "SelectProcessFunction installed another member");
            break;
        }
        case 9: {  // PinAt
            SEPin* pin = TakePin(h, k, reports);
            (void)pin;
            break;
        }
        default: {  // the half's own pins, as the host would see them
            CheckPins(h, "pins");
            break;
        }
    }
    // Ends every operation that left the switch, the ones without a pin included, so a call or
    // report that no case expected fails here.
    calls.Done("half operation", reports);
}

intptr_t FuzzModule::Run() {
    // A process call: the half runs a few of its own operations.
    Ctx& c = *g_ctx;
    HalfCtx* h = nullptr;
    // The process entry passes nothing but the object, so the matching half is found by comparing
    // addresses.
    for (HalfCtx& x : c.halves)
        if (x.half != nullptr && x.obj() == this) h = &x;
    FUZZ_REQUIRE(h != nullptr, "process call on an unknown half");
    ++c.in_process;
    const int n = c.s.U8() % (kMaxActionsPerProcess + 1);
    // The actions are read from the same input as the host's answers, in the order they happen.
    // None of them starts a process call, so Run does not nest, and an exhausted input ends the
    // loop early.
    for (int i = 0; i < n && !c.s.empty(); ++i) Act(c, *h);
    --c.in_process;
    return 0x1234;
}

// ---------------------------------------------------------------------------
// The host's operations

void MakeHalf(Ctx& c, HalfCtx& h) {
    fuzz::Stream& s = c.s;
    const uint8_t k = s.U8() % 3;
    // Drops everything known about the previous half, which must be closed by then: this
    // assignment forgets the pointer without releasing anything.
    h = HalfCtx();
    h.cls = k == 0 ? Class::Polar : k == 1 ? Class::Fuzz : Class::Bare;
    if (h.cls == Class::Fuzz) h.layout = ReadLayout(s);
    // The factory runs inside MakeDsp and reads these fields, so they have to be set first. The
    // log pointer is withdrawn afterwards, so a later half cannot write to this one's list by
    // accident.
    c.next_class = h.cls;
    c.next_layout = h.layout;
    c.next_ops = &h.ops;
    h.half = c.host.MakeDsp();
    c.next_ops = nullptr;
    FUZZ_REQUIRE(h.half != nullptr, "makeModule gave no DSP half");
    const SEModuleRecord* r = h.half->record();
    FUZZ_REQUIRE(r->magic == SE_MODULE_MAGIC && r->version == SE_RECORD_VERSION && r->object != nullptr,
                 "a new DSP record reads wrong");
    FUZZ_REQUIRE(r->process == NothingMember().entry,
                 "a new half's process entry is not ProcessNothing");
}

void ExpectOps(HalfCtx& h, size_t from, const std::vector<Op>& want, const char* what) {
    // The other classes keep no log, and their hooks are judged by host calls and reports alone.
    // from is the length of the log before the operation, so just the new entries are compared, in
    // order.
    if (h.cls != Class::Fuzz) return;  // only FuzzModule records its operations
    FUZZ_REQUIRE(h.ops.size() - from == want.size(), "%s: %lu operations ran, expected %lu", what,
                 static_cast<unsigned long>(h.ops.size() - from), static_cast<unsigned long>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        const Op& g = h.ops[from + i];
        const Op& w = want[i];
        FUZZ_REQUIRE(g.kind == w.kind && g.a == w.a && g.b == w.b && g.c == w.c && g.p == w.p,
                     "%s: operation %lu is kind %d (%ld %ld %ld), expected kind %d (%ld %ld %ld)", what,
                     static_cast<unsigned long>(i), static_cast<int>(g.kind), static_cast<long>(g.a),
                     static_cast<long>(g.b), static_cast<long>(g.c), static_cast<int>(w.kind), static_cast<long>(w.a),
                     static_cast<long>(w.b), static_cast<long>(w.c));
    }
}

void Deliver(Ctx& c, HalfCtx& h, SEEvent e) {
    Calls calls(h);
    long reports = 0;
    const size_t from = h.ops.size();
    std::vector<Op> want;
    h.half->Deliver(e);
    // The clock is asked for with each event, whatever its type. A time stamp that differs from
    // it, earlier or later, costs one report, and the event is still handled.
    const uint32_t now = static_cast<uint32_t>(calls.Next(DH_GET_SAMPLE_CLOCK, "event: clock").answer);
    if (e.time_stamp != now) ++reports;
    switch (e.type) {
        case EV_PIN_STATUS:
            // A pin event for a missing pin reports once and must not reach OnPinUpdate or alter
            // any status.
            if (h.pin_count == 0 || e.data < 0 || e.data >= h.pin_count) {
                ++reports;
                break;
            }
            {
                PinWant& p = h.pins[static_cast<size_t>(e.data)];
                // The hook sees the new status as delivered, since it logs pin->Status() while it
                // runs.
                want.push_back(Op{OpKind::PinUpdate, e.data, e.value1, 0, h.obj()->PinAt(static_cast<int32_t>(e.data))});
                // A status of 1 lasts for the length of the hook and then reads 0: delivering 1
                // logs 1 and leaves 0, while delivering 2 logs 2 and leaves 2.
                p.status = e.value1 == 1 ? 0 : e.value1;
            }
            break;
        case EV_TIMED_MESSAGE:
            // The second value is narrowed to 16 bits with sign: 70000 arrives as 4464 and 65535
            // as -1.
            want.push_back(Op{OpKind::Timed, e.time_stamp, e.value1, static_cast<int16_t>(static_cast<uint16_t>(e.value2))});
            break;
        case EV_MEMBER_CALL:
            // Only a word the half handed out runs; any other is reported.
            if (!h.Remembers(e.data)) {
                ++reports;
                break;
            }
            // SpareHook is virtual, so its word is the same whether it was scheduled through
            // FuzzModule or the base, and calling it reaches the override.
            if (e.data == FuzzModule::BaseWord(&SEModule_base::SpareHook)) {
                want.push_back(Op{OpKind::SpareHook, 0, 0, 0, h.obj()});
            } else if (e.data == FuzzModule::BaseWord(&SEModule_base::OnNotify)) {
                want.push_back(Op{OpKind::Notify});
            } else {
                // The remaining words must belong to a tick. The log has to show the number of
                // that very tick, so two members mixed up in the slots would be noticed.
                int n = -1;
                for (int t = 0; t < kTicks; ++t)
                    if (e.data == FuzzModule::Word(kTick[t])) n = t;
                FUZZ_REQUIRE(n >= 0, "a remembered word that names no member");
                want.push_back(Op{OpKind::Tick, n, 0, 0, h.obj()});
            }
            break;
        default:
            break;
    }
    calls.Done("event", reports);
    ExpectOps(h, from, want, "event");
    (void)c;
}

SEEvent ReadEvent(Ctx& c, HalfCtx& h) {
    fuzz::Stream& s = c.s;
    SEEvent e;
    e.time_stamp = s.Bit() ? h.clock : s.U32();
    const uint8_t t = s.U8();
    // Of 256 byte values 96 give a pin status, 64 a timed message and 40 a member call. The other
    // 56 read a raw type, for which the half may do no more than ask for the clock.
    e.type = t < 96 ? EV_PIN_STATUS : t < 160 ? EV_TIMED_MESSAGE : t < 200 ? EV_MEMBER_CALL : s.I32();
    e.value1 = s.Bit() ? static_cast<int32_t>(s.U8() % 4) : s.I32();
    e.value2 = s.I32();
    if (e.type == EV_MEMBER_CALL) {
        e.data = AnyWord(h, s);
    } else {
        const uint8_t d = s.U8();
        // Covers every existing pin and the two indices just past the end; without pins it gives 0
        // or 1, both out of range.
        if (d < 200) e.data = d % (h.pin_count + 2);
        else if (d < 220) e.data = -1;
        else if (d < 240) e.data = sizeof(intptr_t) > 4 ? static_cast<intptr_t>(uint64_t{1} << 32) : INT32_MIN;
        else e.data = static_cast<intptr_t>(s.I32());
    }
    e.reserved = static_cast<intptr_t>(s.I32());  // never read
    return e;
}

void HostOp(Ctx& c, HalfCtx& h) {
    fuzz::Stream& s = c.s;
    SEModule_base* obj = h.obj();
    const uint8_t op = s.U8() % 16;
    // The log length and the Calls object are taken before the operation, because both mark where
    // its traces begin.
    const size_t from = h.ops.size();
    std::vector<Op> want;
    Calls calls(h);
    long reports = 0;
    switch (op) {
        case 0: {  // DSPOP_OPEN
            const SEProcessMember before = obj->CurrentProcessFunction();
            SEProcessMember select{};
            bool selects = false;
            if (h.cls == Class::Polar) {
                select = IdleMember();
                selects = true;
            } else if (h.cls == Class::Fuzz && h.layout.select_on_open) {
                select = RunMember();
                selects = true;
            }
            // Opening again with the same member still installed must not tell the host. If
            // another member was selected in between, or the adjustment was changed, the change is
            // announced.
            const bool changes = selects && !(select.entry == before.entry && select.adjustment == before.adjustment);
            FUZZ_REQUIRE(h.half->Open() == 0, "DSPOP_OPEN answered");
            ExpectOpen(h, calls, changes);
            h.opened = true;
            calls.Done("open", 0);
            CheckPins(h, "after open");
            return;
        }
        case 1: {  // DSPOP_CLOSE, then a new half in its place
            // Closing destroys the module, so obj must not be used from here on. The log outlives
            // it in h and has to be compared before MakeHalf clears it.
            FUZZ_REQUIRE(h.half->Close() == 1, "DSPOP_CLOSE answered");
            calls.Done("close", 0);
            if (h.cls == Class::Fuzz) {
                want = {Op{OpKind::Close}, Op{OpKind::Destroyed}};
                ExpectOps(h, from, want, "close");
            }
            MakeHalf(c, h);
            return;
        }
        case 2: {  // DSPOP_SET_SAMPLE_RATE
            const float rate = s.F32();
            const int32_t junk = s.I32();
            FUZZ_REQUIRE(h.half->Dispatch(DSPOP_SET_SAMPLE_RATE, s.I32(), junk, nullptr, rate) == 0, "rate answer");
            FUZZ_REQUIRE(SameRate(obj->CurrentSampleRate(), rate), "sample rate 0x%08x not kept: 0x%08x",
                         se::FloatBits(rate), se::FloatBits(obj->CurrentSampleRate()));
            want.push_back(Op{OpKind::SampleRate, se::FloatBits(rate)});
            break;
        }
        case 3: {  // DSPOP_SET_BLOCK_SIZE; the host's buffers hold kBufferSamples
            int32_t size = s.I32();
            // Sizes above 1024 are folded to 0 to 1024, so 5000 becomes 900. Zero and negative
            // sizes pass as they are, and then CurrentSample has no valid position.
            if (size > kBufferSamples) size = size % (kBufferSamples + 1);
            const float junk = s.F32();
            FUZZ_REQUIRE(h.half->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, size, nullptr, junk) == 0, "block answer");
            FUZZ_REQUIRE(obj->CurrentBlockSize() == size, "block size not kept");
            h.block = size;
            want.push_back(Op{OpKind::BlockSize, size});
            break;
        }
        case 4: {  // DSPOP_DESCRIBE_PIN into a record of the host's
            const int32_t index = s.Small(h.ndesc() + 1);
            SEPinProperties p;
            // The record starts with bytes from the input, and the expected one starts as a copy
            // of it, so a field the description does not set must keep its old bytes.
            for (size_t b = 0; b < sizeof p; ++b) reinterpret_cast<unsigned char*>(&p)[b] = s.U8();
            const SEPinProperties before = p;
            const bool null_record = s.U8() < 16;
            const long store_reports = fuzz::CheckCounter::Of(se::check::kPatchStore);
            const intptr_t a = h.half->Dispatch(DSPOP_DESCRIBE_PIN, index, 0, null_record ? nullptr : &p);
            if (null_record) {
                FUZZ_REQUIRE(a == 0, "DSPOP_DESCRIBE_PIN without record answered %ld", static_cast<long>(a));
                break;
            }
            const bool described = index >= 0 && index < h.ndesc();
            FUZZ_REQUIRE(a == (described ? 1 : 0), "DSPOP_DESCRIBE_PIN(%d) answered %ld", index, static_cast<long>(a));
            SEPinProperties w = before;
            if (described && h.cls == Class::Fuzz) {
                const PinDesc& d = h.layout.desc[index];
                w.name = kNames[index];
                w.direction = d.direction;
                w.datatype = d.datatype;
                w.flags = d.flags;
                if (d.variable) w.variable = const_cast<FuzzModule::Var*>(h.fuzz()->VarOf(index));
            } else if (described) {
                w.direction = (index == 3 || index == 4) ? DR_OUT : DR_IN;
                w.datatype = index == 0 ? DT_CHOICE : DT_REAL;
                w.flags = IO_UI_COMMUNICATION;
                // The polar module's strings are compared by text further on, as their addresses
                // are not known here. Taking over the pointer makes the field by field comparison
                // pass for this member.
                w.name = p.name;
                if (index == 0) {
                    FUZZ_REQUIRE(p.valueText != nullptr && std::string(p.valueText) == "180,360", "pin 0 list");
                    w.valueText = p.valueText;
                }
                static const char* const names[7] = {"Angle Mode", "X", "Y", "Distance", "Angle", "Distance", "Angle"};
                FUZZ_REQUIRE(p.name != nullptr && std::string(p.name) == names[index], "pin %d name", index);
            }
            FUZZ_REQUIRE(p.variable == w.variable && p.direction == w.direction && p.datatype == w.datatype &&
                             p.name == w.name && p.spare1 == w.spare1 && p.valueText == w.valueText &&
                             p.flags == w.flags && p.spare2 == w.spare2,
                         "DSPOP_DESCRIBE_PIN(%d) record", index);
            // Just one combination is reported: IO_PATCH_STORE on a pin that is not private, not
            // an output and has no IO_UI_COMMUNICATION. It is judged on the record after the call,
            // even when the index has no description and the fields are still the host's bytes.
            const bool passes = (p.flags & IO_PATCH_STORE) == 0 || (p.flags & IO_PRIVATE) != 0 ||
                                p.direction == DR_OUT || (p.flags & IO_UI_COMMUNICATION) != 0;
            FUZZ_REQUIRE(fuzz::CheckCounter::Of(se::check::kPatchStore) - store_reports == (passes ? 0 : 1), "patch-store check");
            reports += passes ? 0 : 1;
            break;
        }
        case 5: {  // DSPOP_NOTIFY
            int32_t index = s.Small(8);
            // Shifts some indices to -4 to 3, since OnNotifyIndex follows for a positive index
            // alone. OnNotify runs first for any index: 3 gives both hooks, 0 and -2 give OnNotify
            // alone.
            if (s.Bit() && index >= 0 && index < 8) index -= 4;
            FUZZ_REQUIRE(h.half->Dispatch(DSPOP_NOTIFY, index, s.I32()) == 0, "notify answer");
            want.push_back(Op{OpKind::Notify});
            if (index > 0) want.push_back(Op{OpKind::NotifyIndex, index});
            break;
        }
        case 6: {  // DSPOP_HOST_MESSAGE
            static int32_t scratch;
            const int32_t index = s.I32();
            const int32_t value = s.I32();
            void* ptr = s.Bit() ? &scratch : nullptr;
            FUZZ_REQUIRE(h.half->Dispatch(DSPOP_HOST_MESSAGE, index, value, ptr) == 0, "host message answer");
            want.push_back(Op{OpKind::HostMessage, value, index, 0, ptr});
            break;
        }
        case 7: {  // DSPOP_GET_PROCESS_MEMBER
            const intptr_t a = h.half->Dispatch(DSPOP_GET_PROCESS_MEMBER, s.I32(), 0, nullptr, 0.0f);
            const SEProcessMemberInfo* info = reinterpret_cast<const SEProcessMemberInfo*>(a);
            FUZZ_REQUIRE(info != nullptr && info->count == 1 && info->size == static_cast<int32_t>(sizeof(SEProcessMember)) &&
                             info->kind == 1002,
                         "process member record");
            const SEProcessMember* m = static_cast<const SEProcessMember*>(info->address);
            FUZZ_REQUIRE(m != nullptr && m->entry == h.half->record()->process, "process member address");
            break;
        }
        case 8: {  // the two opcodes that are not accepted
            const bool seven = s.Bit();
            const se::CheckId& rejected = seven ? se::check::kRejectedOpcode7 : se::check::kRejectedOpcode10;
            const long line = fuzz::CheckCounter::Of(rejected);
            const int32_t index = s.I32();
            const int32_t value = s.I32();
            FUZZ_REQUIRE(h.half->Dispatch(seven ? 7 : 10, index, value) == 0, "rejected opcode answer");
            FUZZ_REQUIRE(fuzz::CheckCounter::Of(rejected) == line + 1, "rejected opcode report");
            reports = 1;
            break;
        }
        case 9: {  // opcodes that run nothing
            static const int32_t quiet[] = {4, 5, 9, 11, 14, 15, 100, -1, INT32_MIN, INT32_MAX};
            int32_t opcode = quiet[s.U8() % 10];
            if (s.Bit()) {
                opcode = s.I32();
                // Opcodes 0 to 13 are replaced by 14, because some of them do real work. The
                // unsigned comparison lets negative opcodes through, which must run nothing and
                // answer 0.
                if (static_cast<uint32_t>(opcode) <= 13u) opcode = 14;
            }
            const int32_t index = s.I32();
            const int32_t value = s.I32();
            const float fvalue = s.F32();
            FUZZ_REQUIRE(h.half->Dispatch(opcode, index, value, nullptr, fvalue) == 0, "opcode %d answered", opcode);
            break;
        }
        case 10:
        case 11: {  // the process entry
            // Read before the call, because an action inside Run may select another process
            // member. The answer belongs to the member that was installed when the call began.
            const SEProcessMember m = obj->CurrentProcessFunction();
            if (m.entry == nullptr) break;
            const intptr_t a = h.half->Process();
            // ProcessNothing is tested first because every class can have it installed. After that
            // a polar half can have ProcessIdle alone, and the remaining cases belong to
            // FuzzModule.
            if (m.entry == NothingMember().entry) {
                FUZZ_REQUIRE(a == 0, "ProcessNothing answered");
            } else if (h.cls == Class::Polar) {
                const HostCall& idle = calls.Next(DH_IDLE, "process");
                FUZZ_REQUIRE(a == idle.answer, "ProcessIdle did not pass the host's answer back");
            } else if (m.entry == RunAltMember().entry) {
                FUZZ_REQUIRE(a == 0x5A, "RunAlt answered");
            } else {
                FUZZ_REQUIRE(a == 0x1234, "Run answered");
                // The Calls object here was made before Run, so its Done would count the host
                // calls and reports of the inner actions as unexpected.
                return;  // its own operations were checked one by one
            }
            break;
        }
        case 12: {  // an event of the input's making
            const uint8_t clock = s.U8();
            // About one event in five moves the host's clock before the event is read, so a
            // matching time stamp refers to the new clock.
            if (clock >= 200) h.clock = s.U32();
            Deliver(c, h, ReadEvent(c, h));
            return;
        }
        case 13: {  // an event the half posted, at its time
            if (h.posted.empty()) return;
            const size_t at = s.U8() % h.posted.size();
            SEEvent e = h.posted[at];
            // Removed before delivery, so each posted copy is delivered at most once. The clock is
            // then set to its time stamp, though the host's answer may still deviate and cause a
            // report.
            h.posted.erase(h.posted.begin() + static_cast<std::ptrdiff_t>(at));
            h.clock = e.time_stamp;
            Deliver(c, h, e);
            return;
        }
        default:
            Act(c, h);
            return;
    }
    calls.Done("dispatch", reports);
    ExpectOps(h, from, want, "dispatch");
}

// ---------------------------------------------------------------------------
// A half without host callback: nothing is sent, nothing fails for it.

void NoHostProbe(Ctx& c) {
    fuzz::Stream& s = c.s;
    const uint8_t k = s.U8() % 3;
    Layout layout;
    if (k == 1) layout = ReadLayout(s);
    // Built directly and not through the host, so no DspHalf exists for it: the record's function
    // pointers are called by hand, and Run could not find it among the halves of the context.
    SEModule_base* obj = k == 0 ? static_cast<SEModule_base*>(new Module(nullptr, 1))
                       : k == 1 ? static_cast<SEModule_base*>(new FuzzModule(nullptr, 1, layout, nullptr))
                                : new SEModule_base(nullptr, 1);
    SEModuleRecord* r = obj->Record();
    const long before = fuzz::CheckCounter::Total();
    long reports = 0;
    r->dispatcher(r, DSPOP_OPEN, 0, 0, nullptr, 0.0f);
    FUZZ_REQUIRE(obj->PinCount() == 0, "pins without a host");
    if (k == 0)
        FUZZ_REQUIRE(r->process == IdleMember().entry,
                     "Open without a host did not install ProcessIdle");
    const int steps = s.U8() % 6;
    for (int i = 0; i < steps; ++i) {
        switch (s.U8() % 4) {
            case 0: {
                if (k == 1 && r->process != NothingMember().entry)
                    break;  // FuzzModule's Run works on a host's halves only
                const intptr_t a = r->process(r->object);
                FUZZ_REQUIRE(a == 0, "process without a host answered %ld", static_cast<long>(a));
                break;
            }
            case 1: {
                SEEvent e{};
                e.time_stamp = s.Bit() ? 0 : s.U32();
                e.type = EV_TIMED_MESSAGE;
                r->event(r->object, &e);
                // Without a host the clock reads 0, so any other time stamp counts as a mismatch
                // and is reported.
                if (e.time_stamp != 0) ++reports;
                break;
            }
            case 2: {
                const uint32_t ts = s.U32();
                const int32_t type = s.I32();
                const int32_t v1 = s.I32();
                // Never late: the clock reads 0 and no unsigned time stamp is smaller, so no
                // report is added for any input.
                obj->PostEvent(ts, type, v1, 0, 0);
                FUZZ_REQUIRE(obj->SampleClock() == 0, "SampleClock without a host");
                break;
            }
            default:
                FUZZ_REQUIRE(obj->AskHost(DH_IDLE, 1, 2, nullptr, 0.0f) == 0, "AskHost without a host");
                break;
        }
    }
    FUZZ_REQUIRE(fuzz::CheckCounter::Total() - before == reports, "no host: %ld reports, expected %ld",
                 fuzz::CheckCounter::Total() - before, reports);
    // Closing also releases the object, so neither obj nor r may be touched afterwards.
    FUZZ_REQUIRE(r->dispatcher(r, DSPOP_CLOSE, 0, 0, nullptr, 0.0f) == 1, "close without a host");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::CheckCounter::Install();
    // The counters are shared by the whole process. Starting them at zero keeps the reports of an
    // earlier input out of the check for escaped exceptions below.
    fuzz::CheckCounter::Reset();
    fuzz::Stream s(data, size);
    Ctx c(s);
    // Must come before the first MakeHalf: without a context the factory would make the polar
    // module whatever class was asked for.
    g_ctx = &c;
    c.host.set_recording(false);  // the targets read no log
    c.host.on_callback = [&c](const standin::Call& call, void* ptr) { return Answer(c, call, ptr); };
    for (HalfCtx& h : c.halves) MakeHalf(c, h);

    for (int op = 0; op < kMaxOps && !s.empty(); ++op) {
        const uint8_t k = s.U8();
        if (k == 0xFF) {
            NoHostProbe(c);
            continue;
        }
        // The lowest bit selects the half, so operations on the two interleave while each is
        // checked against its own model.
        HostOp(c, c.halves[k & 1]);
    }
    FUZZ_REQUIRE(fuzz::CheckCounter::Of(se::check::kDspException) == 0, "an exception escaped");
    // Close both halves here, while the context still exists.
    for (HalfCtx& h : c.halves) {
        // The log entries of this close must be the last two, first Close and then Destroyed;
        // anything logged after the destructor, or a missing one, fails the test.
        h.half->Close();
        if (h.cls == Class::Fuzz)
            FUZZ_REQUIRE(h.ops.size() >= 2 && h.ops[h.ops.size() - 2].kind == OpKind::Close &&
                             h.ops.back().kind == OpKind::Destroyed,
                         "close did not run Close, then the destructor");
    }
    // The context is a local of this function, so the pointer would dangle once it returns.
    g_ctx = nullptr;
    return 0;
}
