// The GUI half against a hostile host: the input is decoded into a sequence
// of host operations (pin values, GUIOP_ calls on two polar GUI halves), and
// every host callback takes its answer, the value it writes into the read
// cell and a possible re-entrant notification from the input as well.
//
// After every operation the calls of each half are checked against a model
// of the polar converter computed here: the order of reads and writes, their
// arguments, and the exact bits of the four writes (atan2 and sqrt in double
// precision, the single-precision pi 0x40490FDB as divisor, one rounding;
// mode 1 adds 360 in single precision when the angle is below zero; another
// mode keeps the last angle). A notification that arrives while the half is
// converting must leave no trace.
//
// Two smaller probes share the input: a polar half without host callback, and
// a bare SEGUI_base half whose pin accessors (texts, wide texts, integers,
// requests) run against a callback that answers from the input.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "host/host.h"
#include "polar/GuiModule.h"
#include "se_sdk2/SEGUI_base.h"

namespace {

constexpr int kMaxDepth = 3;
constexpr int kMaxOps = 200;

// ---------------------------------------------------------------------------
// The reference computation

float RefAngle(float x, float y, int16_t mode, float previous) {
    if (mode != 0 && mode != 1) return previous;
    const double pi = static_cast<double>(se::FloatFromBits(0x40490FDBu));
    const float a = static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180.0 / pi);
    if (mode == 1 && a < 0.0f) {
        const float turned = a + 360.0f;  // single precision, one rounding
        return turned;
    }
    return a;
}

float RefDistance(float x, float y) {
    const double dx = x;
    const double dy = y;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

// What a polar GUI half holds.
struct Model {
    float x = 0.0f;
    float y = 0.0f;
    float angle = 0.0f;
    float distance = 0.0f;
    bool busy = false;
    int16_t last = 1;
    int16_t mode = 0;
};

// ---------------------------------------------------------------------------
// What one half saw, in order

enum class Kind : uint8_t { Begin, End, Read, Write, Other };

struct Ev {
    Kind kind;
    int32_t opcode = 0;
    int32_t index = 0;
    int32_t value = 0;
    bool ptr_null = true;
    uint32_t fbits = 0;
    uint32_t delivered = 0;  // Read: what the module's cell holds afterwards
    int32_t answer = 0;      // End: the dispatcher's answer
};

struct HalfCtx {
    standin::GuiHalf* half = nullptr;
    std::vector<Ev> trace;
    size_t verified = 0;
    Model model;
};

// Checks the trace of one half against the model, one host call into the half
// (a session) at a time. Sessions nested in a callback follow that
// callback's event and are checked before the half uses what it got.
class Verifier {
public:
    explicit Verifier(HalfCtx& h) : h_(h), t_(h.trace), m_(h.model), pos_(h.verified) {}
    ~Verifier() { h_.verified = pos_; }

    void All() {
        while (pos_ < t_.size()) Session();
    }

private:
    void Session() {
        FUZZ_REQUIRE(t_[pos_].kind == Kind::Begin, "host call %d of the half outside any host call into it",
                     t_[pos_].opcode);
        const Ev begin = t_[pos_++];
        int32_t answer = 0;
        switch (begin.opcode) {
            case GUIOP_START:
                m_.mode = static_cast<int16_t>(ReadInt(0));
                m_.x = ReadFloat(1);
                m_.y = ReadFloat(2);
                break;
            case GUIOP_PIN_CHANGED:
                if (m_.busy) break;  // dropped whole
                m_.busy = true;
                Convert(begin.index);
                m_.busy = false;
                break;
            case GUIOP_CLOSE:
                answer = 1;
                break;
            default:
                break;
        }
        FUZZ_REQUIRE(pos_ < t_.size() && t_[pos_].kind == Kind::End,
                     "opcode %d index %d: the half made more host calls than expected (next kind %d opcode %d index %d)",
                     begin.opcode, begin.index, pos_ < t_.size() ? static_cast<int>(t_[pos_].kind) : -1,
                     pos_ < t_.size() ? t_[pos_].opcode : 0, pos_ < t_.size() ? t_[pos_].index : 0);
        FUZZ_REQUIRE(t_[pos_].answer == answer, "opcode %d answered %d, expected %d", begin.opcode, t_[pos_].answer,
                     answer);
        ++pos_;
    }

    void Convert(int32_t i) {
        switch (i) {
            case 1:
                m_.x = ReadFloat(1);
                m_.last = 1;
                break;
            case 2:
                m_.y = ReadFloat(2);
                m_.last = 2;
                break;
            case 0:
                m_.mode = static_cast<int16_t>(ReadInt(0));
                m_.last = 0;
                break;
            default:
                break;
        }
        m_.angle = RefAngle(m_.x, m_.y, m_.mode, m_.angle);
        switch (m_.last) {
            case 1:
                m_.y = ReadFloat(2);
                break;
            case 2:
                m_.x = ReadFloat(1);
                break;
            default:
                m_.x = ReadFloat(1);
                m_.y = ReadFloat(2);
                break;
        }
        m_.distance = RefDistance(m_.x, m_.y);
        Write(3, m_.distance);
        Write(4, m_.angle);
        Write(5, m_.distance);
        Write(6, m_.angle);
    }

    Ev Take(const char* what, int32_t pin) {
        FUZZ_REQUIRE(pos_ < t_.size() && (t_[pos_].kind == Kind::Read || t_[pos_].kind == Kind::Write ||
                                          t_[pos_].kind == Kind::Other),
                     "expected %s of pin %d, the half %s", what, pin,
                     pos_ < t_.size() ? "returned" : "made no further call");
        return t_[pos_++];
    }

    void Nested() {
        while (pos_ < t_.size() && t_[pos_].kind == Kind::Begin) Session();
    }

    uint32_t Read(int32_t pin) {
        const Ev e = Take("a read", pin);
        FUZZ_REQUIRE(e.kind == Kind::Read && e.index == pin && e.value == 0 && !e.ptr_null && e.fbits == 0,
                     "expected GH_PIN_READ of pin %d, got opcode %d index %d value %d ptr %s fvalue 0x%08x", pin,
                     e.opcode, e.index, e.value, e.ptr_null ? "null" : "set", e.fbits);
        Nested();
        return e.delivered;
    }
    int32_t ReadInt(int32_t pin) { return static_cast<int32_t>(Read(pin)); }
    float ReadFloat(int32_t pin) { return se::FloatFromBits(Read(pin)); }

    void Write(int32_t pin, float v) {
        const Ev e = Take("a write", pin);
        FUZZ_REQUIRE(e.kind == Kind::Write && e.index == pin && e.value == 0 && e.ptr_null,
                     "expected GH_PIN_WRITE of pin %d, got opcode %d index %d value %d", pin, e.opcode, e.index,
                     e.value);
        FUZZ_REQUIRE(e.fbits == se::FloatBits(v),
                     "write to pin %d: 0x%08x, expected 0x%08x (x 0x%08x y 0x%08x mode %d)", pin, e.fbits,
                     se::FloatBits(v), se::FloatBits(m_.x), se::FloatBits(m_.y), m_.mode);
        Nested();
    }

    HalfCtx& h_;
    const std::vector<Ev>& t_;
    Model& m_;
    size_t pos_;
};

// ---------------------------------------------------------------------------
// The host side

struct Ctx {
    explicit Ctx(fuzz::Stream& stream) : s(stream), host(standin::ModuleApi{&getModuleProperties, &makeModule}) {}
    fuzz::Stream& s;
    standin::Host host;
    HalfCtx halves[2];
    int depth = 0;
};

int32_t Dispatch(Ctx& c, HalfCtx& h, int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
    Ev begin{Kind::Begin};
    begin.opcode = opcode;
    begin.index = index;
    h.trace.push_back(begin);
    ++c.depth;
    const int32_t answer = h.half->Dispatch(opcode, index, value, ptr, fvalue);
    --c.depth;
    Ev end{Kind::End};
    end.opcode = opcode;
    end.answer = answer;
    h.trace.push_back(end);
    return answer;
}

// An opcode whose default operation does nothing.
int32_t QuietOpcode(fuzz::Stream& s) {
    static const int32_t opcodes[] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, -1, INT32_MIN, INT32_MAX};
    const uint8_t k = s.U8();
    if (k < 14 * 16) return opcodes[k % 14];
    const int32_t op = s.I32();
    return (op == GUIOP_START || op == GUIOP_CLOSE || op == GUIOP_PIN_CHANGED) ? 13 : op;
}

int32_t PinIndex(fuzz::Stream& s) { return s.Small(8); }

// A call whose operation does nothing, with arguments from the input (read in
// a fixed order, so that every compiler decodes the input alike).
void QuietCall(Ctx& c, HalfCtx& h) {
    static int32_t scratch[4];
    const int32_t opcode = QuietOpcode(c.s);
    const int32_t index = c.s.I32();
    const int32_t value = c.s.I32();
    void* ptr = c.s.Bit() ? scratch : nullptr;
    const float fvalue = c.s.F32();
    Dispatch(c, h, opcode, index, value, ptr, fvalue);
}

void Reenter(Ctx& c, HalfCtx& self, HalfCtx& other, uint8_t action) {
    if (c.depth >= kMaxDepth) return;
    switch (action) {
        case 4:
            Dispatch(c, self, GUIOP_PIN_CHANGED, PinIndex(c.s), 0, nullptr, 0.0f);
            break;
        case 5:
        case 7:
            Dispatch(c, other, GUIOP_PIN_CHANGED, PinIndex(c.s), 0, nullptr, 0.0f);
            break;
        case 6: {
            HalfCtx& target = c.s.Bit() ? self : other;
            QuietCall(c, target);
            break;
        }
        default:
            break;
    }
}

std::optional<intptr_t> Answer(Ctx& c, const standin::Call& call, void* ptr) {
    int which = -1;
    for (int k = 0; k < 2; ++k)
        if (c.halves[k].half != nullptr && call.record == c.halves[k].half->record()) which = k;
    FUZZ_REQUIRE(which >= 0, "a callback with a record the host does not hold (opcode %d)", call.opcode);
    HalfCtx& self = c.halves[which];
    HalfCtx& other = c.halves[1 - which];
    standin::GuiHalf& half = *self.half;

    const uint8_t r = c.s.U8();
    Ev e{Kind::Other};
    e.opcode = call.opcode;
    e.index = call.index;
    e.value = call.value;
    e.ptr_null = ptr == nullptr;
    e.fbits = se::FloatBits(call.fvalue);

    // Without an answer of its own from the input, the host stand-in answers
    // reads from its cells and takes writes into them itself.
    const bool scripted = (r & 0x80) != 0;
    const uint8_t source = r & 3;  // reads: 1 bits from the input, 2 nothing, else the host's cell
    const bool known = call.index >= 0 && static_cast<size_t>(call.index) < half.cells.size();
    if (call.opcode == GH_PIN_READ) {
        e.kind = Kind::Read;
        if (source == 1) e.delivered = c.s.U32();
    } else if (call.opcode == GH_PIN_WRITE) {
        e.kind = Kind::Write;
    }
    const size_t at = self.trace.size();
    self.trace.push_back(e);
    Reenter(c, self, other, static_cast<uint8_t>((r >> 2) & 7));
    const std::optional<intptr_t> answer =
        scripted ? std::optional<intptr_t>(static_cast<intptr_t>(c.s.I32())) : std::nullopt;

    if (call.opcode == GH_PIN_READ) {
        if (source == 1) {
            if (ptr != nullptr) std::memcpy(ptr, &e.delivered, 4);
            return answer.value_or(0);
        }
        if (source == 2) return answer.value_or(0);  // the cell keeps its 0
        // The host's cell, as it holds it now; nothing for an index it lacks.
        if (known) self.trace[at].delivered = half.cells[static_cast<size_t>(call.index)];
        if (!answer) return std::nullopt;
        if (known && ptr != nullptr) std::memcpy(ptr, &half.cells[static_cast<size_t>(call.index)], 4);
        return answer;
    }
    if (call.opcode == GH_PIN_WRITE && answer && known)
        half.cells[static_cast<size_t>(call.index)] = call.value != 0 ? static_cast<uint32_t>(call.value) : e.fbits;
    return answer ? answer : (call.opcode == GH_PIN_WRITE ? std::nullopt : std::optional<intptr_t>(0));
}

// With FUZZ_TRACE set in the environment, every half's calls are printed
// before they are checked (for reading a failing input).
void PrintTrace(const Ctx& c) {
    static const char* const kinds[] = {"begin", "end", "read", "write", "other"};
    for (const HalfCtx& h : c.halves) {
        for (size_t k = h.verified; k < h.trace.size(); ++k) {
            const Ev& e = h.trace[k];
            std::fprintf(stderr, "half %d: %-5s opcode %d index %d value %d ptr %s fvalue 0x%08x cell 0x%08x answer %d\n",
                         static_cast<int>(&h - c.halves), kinds[static_cast<int>(e.kind)], e.opcode, e.index, e.value,
                         e.ptr_null ? "null" : "set", e.fbits, e.delivered, e.answer);
        }
    }
}

void VerifyAll(Ctx& c) {
    static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
    if (trace) PrintTrace(c);
    for (HalfCtx& h : c.halves) {
        Verifier v(h);
        v.All();
    }
}

// ---------------------------------------------------------------------------
// A polar half without host callback: every host call is reported and skipped.

void NoHostProbe(fuzz::Stream& s) {
    GuiModule g(nullptr, 0);
    SEGUIRecord* r = g.Record();
    int16_t last = 1;
    const int steps = 1 + s.U8() % 4;
    for (int k = 0; k < steps; ++k) {
        const long before = fuzz::CheckCounter::Of(se::check::kGuiHostCallback);
        long calls;
        if (s.Bit()) {
            FUZZ_REQUIRE(r->dispatcher(r, GUIOP_START, s.I32(), 0, nullptr, 0.0f) == 0, "START answered");
            calls = 3;
        } else {
            const int32_t i = PinIndex(s);
            FUZZ_REQUIRE(r->dispatcher(r, GUIOP_PIN_CHANGED, i, 0, nullptr, 0.0f) == 0, "PIN_CHANGED answered");
            calls = (i >= 0 && i <= 2) ? 1 : 0;
            if (i >= 0 && i <= 2) last = static_cast<int16_t>(i);
            calls += last == 0 ? 2 : 1;
            calls += 4;
        }
        const long reports = fuzz::CheckCounter::Of(se::check::kGuiHostCallback) - before;
        FUZZ_REQUIRE(reports == calls, "no host: %ld reports of \"seaudioMaster\", expected %ld", reports, calls);
    }
}

// ---------------------------------------------------------------------------
// The pin accessors of a bare half against a callback that answers from the
// input.

struct ProbeCall {
    const void* record;
    int32_t opcode, index, value;
    void* ptr;
    uint32_t fbits;
};

struct ProbeHost {
    fuzz::Stream* s = nullptr;
    std::vector<ProbeCall> calls;
    std::string narrow;       // the text answered for GH_PIN_READ_TEXT
    std::u16string wide;      // what the host writes for GH_PIN_READ_WIDE_TEXT
    intptr_t wide_size = 0;   // its first answer
    size_t wide_written = 0;  // how many 16-bit characters it writes on the second call
    bool narrow_null = false;
    intptr_t answer = 0;      // every other answer
    uint32_t cell = 0;        // what GH_PIN_READ writes
    bool cell_written = true;
    std::string seen_text;    // the text that GH_PIN_WRITE_TEXT carried
};
ProbeHost* g_probe = nullptr;

intptr_t SE_CDECL ProbeCallback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float fvalue) {
    ProbeHost& p = *g_probe;
    p.calls.push_back({record, opcode, index, value, ptr, se::FloatBits(fvalue)});
    switch (opcode) {
        case GH_PIN_READ:
            if (p.cell_written && ptr != nullptr) std::memcpy(ptr, &p.cell, 4);
            return p.answer;
        case GH_PIN_READ_TEXT:
            return p.narrow_null ? 0 : reinterpret_cast<intptr_t>(p.narrow.c_str());
        case GH_PIN_READ_WIDE_TEXT:
            if (ptr == nullptr) return p.wide_size;
            std::memcpy(ptr, p.wide.data(), p.wide_written * sizeof(char16_t));
            return p.answer;
        default:
            return p.answer;
    }
}

class BareGui : public SEGUI_base {
public:
    using SEGUI_base::SEGUI_base;
};

void RequireProbeCall(const ProbeHost& p, size_t k, const SEGUI_base& g, int32_t opcode, int32_t index,
                      int32_t value, bool ptr_set, uint32_t fbits) {
    FUZZ_REQUIRE(k < p.calls.size(), "probe: call %lu of opcode %d missing", static_cast<unsigned long>(k), opcode);
    const ProbeCall& c = p.calls[k];
    FUZZ_REQUIRE(c.record == const_cast<SEGUI_base&>(g).Record() && c.opcode == opcode && c.index == index &&
                     c.value == value && (c.ptr != nullptr) == ptr_set && c.fbits == fbits,
                 "probe: call %lu: opcode %d index %d value %d ptr %s fvalue 0x%08x; expected %d %d %d %s 0x%08x",
                 static_cast<unsigned long>(k), c.opcode, c.index, c.value, c.ptr ? "set" : "null", c.fbits, opcode,
                 index, value, ptr_set ? "set" : "null", fbits);
}

void AccessorProbe(fuzz::Stream& s) {
    ProbeHost p;
    p.s = &s;
    g_probe = &p;
    BareGui g(&ProbeCallback, 0);
    BareGui other(&ProbeCallback, 0);
    const int steps = 1 + s.U8() % 6;
    for (int k = 0; k < steps; ++k) {
        p.calls.clear();
        p.answer = s.Bit() ? 0 : static_cast<intptr_t>(s.I32());
        const uint8_t wide = s.U8();  // read on every build, so that every leg decodes alike
        if (sizeof(intptr_t) > 4 && wide == 0xFF) p.answer = static_cast<intptr_t>(uint64_t{1} << 32);
        const int32_t pin = s.Small(8);
        const uint8_t op = s.U8() % 9;
        GuiPin& handle = g.PinAt(pin);
        FUZZ_REQUIRE(&handle == &other.PinAt(pin ^ 1) && handle.index == (pin ^ 1) && handle.owner == &other,
                     "PinAt does not hand out the one shared handle");
        switch (op) {
            case 0: {  // ReadInt and ReadFloat
                p.cell = s.U32();
                p.cell_written = s.Bit();
                const uint32_t want = p.cell_written ? p.cell : 0;
                const bool as_int = s.Bit();
                const uint32_t got = as_int ? static_cast<uint32_t>(g.PinAt(pin).ReadInt())
                                            : se::FloatBits(g.PinAt(pin).ReadFloat());
                FUZZ_REQUIRE(got == want, "probe: read 0x%08x, the host wrote 0x%08x", got, want);
                RequireProbeCall(p, 0, g, GH_PIN_READ, pin, 0, true, 0);
                break;
            }
            case 1: {  // WriteFloat and WriteInt
                const float f = s.F32();
                const int32_t v = s.I32();
                const bool as_int = s.Bit();
                const intptr_t a = as_int ? g.PinAt(pin).WriteInt(v) : g.PinAt(pin).WriteFloat(f);
                FUZZ_REQUIRE(a == p.answer, "probe: write answered %ld", static_cast<long>(a));
                if (as_int) RequireProbeCall(p, 0, g, GH_PIN_WRITE, pin, v, false, 0);
                else RequireProbeCall(p, 0, g, GH_PIN_WRITE, pin, 0, false, se::FloatBits(f));
                break;
            }
            case 2: {  // ReadText
                p.narrow.clear();
                const size_t n = s.U8() % 48;
                for (size_t i = 0; i < n; ++i) p.narrow.push_back(static_cast<char>(s.U8()));
                p.narrow_null = s.U8() < 32;
                const std::string got = g.PinAt(pin).ReadText();
                const std::string want = p.narrow_null ? std::string() : std::string(p.narrow.c_str());
                FUZZ_REQUIRE(got == want, "probe: ReadText gave %lu characters, expected %lu",
                             static_cast<unsigned long>(got.size()), static_cast<unsigned long>(want.size()));
                RequireProbeCall(p, 0, g, GH_PIN_READ_TEXT, pin, 0, false, 0);
                FUZZ_REQUIRE(p.calls.size() == 1, "probe: ReadText made %lu calls",
                             static_cast<unsigned long>(p.calls.size()));
                break;
            }
            case 3: {  // ReadWideText
                // The first answer is the size the host's text needs. Sizes the
                // framework accepts stay small here: a host that names a size
                // also has a text of that size.
                const uint8_t kind = s.U8();
                if (kind < 200) p.wide_size = kind % 64;
                else if (kind < 216) p.wide_size = -static_cast<intptr_t>(s.U8()) - 1;
                else if (kind < 232) p.wide_size = static_cast<intptr_t>(INT32_MAX / 2) + 1 + (s.U8() % 4);
                else if (kind < 248) p.wide_size = INT32_MAX;
                else p.wide_size = sizeof(intptr_t) > 4 ? static_cast<intptr_t>(uint64_t{3} << 32 | 5) : INT32_MIN;
                const bool accepted = p.wide_size > 0 && p.wide_size <= INT32_MAX / 2;
                p.wide.clear();
                p.wide_written = 0;
                if (accepted) {
                    p.wide_written = s.U8() % (static_cast<size_t>(p.wide_size) + 1);
                    for (size_t i = 0; i < p.wide_written; ++i)
                        p.wide.push_back(static_cast<char16_t>(s.U8() < 40 ? 0 : s.U16()));
                }
                const std::u16string got = g.PinAt(pin).ReadWideText();
                RequireProbeCall(p, 0, g, GH_PIN_READ_WIDE_TEXT, pin, 0, false, 0);
                if (!accepted) {
                    FUZZ_REQUIRE(p.calls.size() == 1 && got.empty(), "probe: size %ld accepted",
                                 static_cast<long>(p.wide_size));
                    break;
                }
                RequireProbeCall(p, 1, g, GH_PIN_READ_WIDE_TEXT, pin, static_cast<int32_t>(p.wide_size), true, 0);
                FUZZ_REQUIRE(p.calls.size() == 2, "probe: ReadWideText made %lu calls",
                             static_cast<unsigned long>(p.calls.size()));
                // Up to the first NUL, or to the end of the buffer; characters
                // the host did not write read as 0.
                std::u16string want;
                for (size_t i = 0; i < static_cast<size_t>(p.wide_size); ++i) {
                    const char16_t ch = i < p.wide_written ? p.wide[i] : u'\0';
                    if (ch == 0) break;
                    want.push_back(ch);
                }
                FUZZ_REQUIRE(got == want, "probe: ReadWideText gave %lu characters, expected %lu",
                             static_cast<unsigned long>(got.size()), static_cast<unsigned long>(want.size()));
                break;
            }
            case 4: {  // WriteText, narrow and wide
                std::string text;
                const size_t n = s.U8() % 32;
                for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>(s.U8()));
                std::u16string wide(text.begin(), text.end());
                if (s.Bit()) {
                    g.PinAt(pin).WriteText(text);
                    RequireProbeCall(p, 0, g, GH_PIN_WRITE_TEXT, pin, 0, true, 0);
                    FUZZ_REQUIRE(p.calls[0].ptr == text.c_str(), "probe: WriteText passed another address");
                } else {
                    g.PinAt(pin).WriteText(wide);
                    RequireProbeCall(p, 0, g, GH_PIN_WRITE_TEXT, pin, 0, true, 0);
                    FUZZ_REQUIRE(p.calls[0].ptr == wide.c_str(), "probe: wide WriteText passed another address");
                }
                break;
            }
            case 5: {
                static int32_t scratch;
                const int32_t i = s.I32();
                const int32_t v = s.I32();
                FUZZ_REQUIRE(g.Request8(i, v, &scratch) == p.answer, "probe: Request8 answer");
                RequireProbeCall(p, 0, g, GH_REQUEST_8, i, v, true, 0);
                break;
            }
            case 6:
                FUZZ_REQUIRE(g.Request18(nullptr) == p.answer, "probe: Request18 answer");
                RequireProbeCall(p, 0, g, GH_REQUEST_18, 0, 0, false, 0);
                break;
            case 7:
                FUZZ_REQUIRE(g.Request19(&p) == p.answer, "probe: Request19 answer");
                RequireProbeCall(p, 0, g, GH_REQUEST_19, 0, 0, true, 0);
                break;
            default:
                FUZZ_REQUIRE(g.Query20(nullptr) == (p.answer != 0), "probe: Query20 answer");
                RequireProbeCall(p, 0, g, GH_QUERY_20, 0, 0, false, 0);
                break;
        }
    }
    g_probe = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::CheckCounter::Install();
    fuzz::CheckCounter::Reset();
    fuzz::Stream s(data, size);
    Ctx c(s);
    c.host.set_recording(false);  // the targets read no log
    c.host.on_callback = [&c](const standin::Call& call, void* ptr) { return Answer(c, call, ptr); };
    for (HalfCtx& h : c.halves) {
        h.half = c.host.MakeGui();
        FUZZ_REQUIRE(h.half != nullptr, "makeModule gave no GUI half");
    }

    for (int op = 0; op < kMaxOps && !s.empty(); ++op) {
        HalfCtx& h = c.halves[s.U8() & 1];
        switch (s.U8() % 8) {
            case 0: {  // the host's value of a pin
                const int32_t pin = s.U8() % 8;
                h.half->SetInt(pin, s.I32());
                break;
            }
            case 1:
                Dispatch(c, h, GUIOP_START, s.I32(), 0, nullptr, 0.0f);
                break;
            case 2:
            case 3:
                Dispatch(c, h, GUIOP_PIN_CHANGED, PinIndex(s), 0, nullptr, 0.0f);
                break;
            case 4:
                QuietCall(c, h);
                break;
            case 5: {  // close the half and make a new one in its place
                Dispatch(c, h, GUIOP_CLOSE, 0, 0, nullptr, 0.0f);
                VerifyAll(c);
                h.half = c.host.MakeGui();
                FUZZ_REQUIRE(h.half != nullptr, "makeModule gave no GUI half");
                h.trace.clear();
                h.verified = 0;
                h.model = Model();
                break;
            }
            case 6:
                NoHostProbe(s);
                break;
            default:
                AccessorProbe(s);
                break;
        }
        VerifyAll(c);
    }
    FUZZ_REQUIRE(fuzz::CheckCounter::Total() == fuzz::CheckCounter::Of(se::check::kGuiHostCallback),
                 "a check other than \"seaudioMaster\" fired");
    return 0;
}
