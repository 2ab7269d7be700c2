// The polar converter: the exact bits that reach pins 3 to 6, and the host
// calls of each kind of notification.
//
// The expected bit patterns below were derived once, outside this code, from
// double-precision atan2 and sqrt, the single-precision pi 0x40490FDB as the
// divisor, one rounding to single precision, and for the 0..360 mode a second
// single-precision rounding after adding 360 to a negative angle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "polar/GuiModule.h"
#include "se_sdk2/se_float_bits.h"
#include "tests/support/case_name.h"

namespace {

struct Sent {
    int32_t opcode, index, value;
    void* ptr;
    uint32_t fvalue;  // bits
};

// A flat host holding the GUI pins as 4-byte cells. Reads are served from
// the cells; writes are logged only, so a written output never feeds back.
struct FlatHost {
    FlatHost() { current = this; }
    ~FlatHost() { current = nullptr; }

    uint32_t cells[8] = {};
    std::vector<Sent> sent;
    const void* record = nullptr;  // the record every call must carry
    std::function<void(const Sent&)> during;  // runs inside each call, after it is logged

    void SetFloat(int32_t pin, float v) { cells[pin] = se::FloatBits(v); }
    void SetInt(int32_t pin, int32_t v) { cells[pin] = static_cast<uint32_t>(v); }

    // "r1 r2 w3 w4 w5 w6": the calls so far, reads and writes by pin.
    std::string Order() const {
        std::string s;
        for (const Sent& c : sent) {
            if (!s.empty()) s += ' ';
            s += c.opcode == GH_PIN_READ ? 'r' : c.opcode == GH_PIN_WRITE ? 'w' : '?';
            s += std::to_string(c.index);
        }
        return s;
    }
    // The bits written to `pin` by the latest write to it.
    uint32_t Written(int32_t pin) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->opcode == GH_PIN_WRITE && it->index == pin) return it->fvalue;
        ADD_FAILURE() << "pin " << pin << " was not written";
        return 0;
    }

    static FlatHost* current;
    static intptr_t SE_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float fvalue) {
        FlatHost& h = *current;
        EXPECT_EQ(record, h.record);
        h.sent.push_back({opcode, index, value, ptr, se::FloatBits(fvalue)});
        const Sent s = h.sent.back();
        if (opcode == GH_PIN_READ) {
            // Read: value 0, a cell, fvalue 0.0.
            EXPECT_EQ(value, 0);
            EXPECT_NE(ptr, nullptr);
            EXPECT_EQ(s.fvalue, 0u);
            if (index >= 0 && index < 8 && ptr != nullptr) std::memcpy(ptr, &h.cells[index], 4);
        } else {
            // Write of a float: value 0, no pointer.
            EXPECT_EQ(opcode, GH_PIN_WRITE);
            EXPECT_EQ(value, 0);
            EXPECT_EQ(ptr, nullptr);
        }
        if (h.during) h.during(s);
        return 0;
    }
};
FlatHost* FlatHost::current = nullptr;

// A GUI half on a flat host, driven through its record.
struct Polar : ::testing::Test {
    Polar() : gui(&FlatHost::Callback, 0x1234) { host.record = gui.Record(); }
    int32_t Dispatch(int32_t opcode, int32_t index = 0) {
        SEGUIRecord* r = gui.Record();
        return r->dispatcher(r, opcode, index, 0, nullptr, 0.0f);
    }
    void Start() { Dispatch(GUIOP_START); }
    void Changed(int32_t pin) { Dispatch(GUIOP_PIN_CHANGED, pin); }
    void Set(float x, float y, int32_t mode) {
        host.SetFloat(1, x);
        host.SetFloat(2, y);
        host.SetInt(0, mode);
    }

    FlatHost host;
    GuiModule gui;
};

// Both NaN operands carry a payload: which one survives is up to the C
// library's atan2 and to the order the compiler gives an addition, so only
// "not a number" is asserted.
constexpr uint32_t kAnyNaN = 0xFFFFFFFFu;

struct Point {
    float x, y;
    int32_t mode;  // the "Angle Mode" integer as the host holds it
};

struct Case {
    const char* what;
    Point p;
    uint32_t distance, angle;  // the bits on pins 3 and 5, 4 and 6
    std::optional<Point> before = std::nullopt;  // converted first, when given
};

const Case kCases[] = {
    // The quadrants, in both modes.
    {"3,4", {3, 4, 0}, 0x40A00000, 0x42548539},  // 53.13010025, one step below the double pi's result
    {"3,4 mode 1", {3, 4, 1}, 0x40A00000, 0x42548539},
    {"-3,4", {-3, 4, 0}, 0x40A00000, 0x42FDBD63},  // 126.8698959
    {"-3,4 mode 1", {-3, 4, 1}, 0x40A00000, 0x42FDBD63},
    {"-3,-4", {-3, -4, 0}, 0x40A00000, 0xC2FDBD63},  // -126.8698959
    {"-3,-4 mode 1", {-3, -4, 1}, 0x40A00000, 0x4369214E},  // 233.1300964: rounded, then +360 rounded again
    {"1,-1", {1, -1, 0}, 0x3FB504F3, 0xC2340000},  // sqrt 2, -45
    {"1,-1 mode 1", {1, -1, 1}, 0x3FB504F3, 0x439D8000},  // 315
    // The axes.
    {"0,5", {0, 5, 0}, 0x40A00000, 0x42B40000},  // 90
    {"0,-5", {0, -5, 0}, 0x40A00000, 0xC2B40000},  // -90
    {"0,-5 mode 1", {0, -5, 1}, 0x40A00000, 0x43870000},  // 270
    {"5,0", {5, 0, 0}, 0x40A00000, 0x00000000},
    {"-5,0 mode 1", {-5, 0, 1}, 0x40A00000, 0x43340000},  // 180
    // The origin and the signed zeros.
    {"0,0", {0, 0, 0}, 0x00000000, 0x00000000},
    {"0,0 mode 1", {0, 0, 1}, 0x00000000, 0x00000000},
    {"-0,+0", {-0.0f, 0.0f, 0}, 0x00000000, 0x43340000},  // 180
    {"-0,-0", {-0.0f, -0.0f, 0}, 0x00000000, 0xC3340000},  // -180
    {"-0,-0 mode 1", {-0.0f, -0.0f, 1}, 0x00000000, 0x43340000},  // 180
    {"+0,-0", {0.0f, -0.0f, 0}, 0x00000000, 0x80000000},  // -0
    {"-1,+0", {-1, 0.0f, 0}, 0x3F800000, 0x43340000},  // 180
    {"-1,+0 mode 1", {-1, 0.0f, 1}, 0x3F800000, 0x43340000},
    {"-1,-0", {-1, -0.0f, 0}, 0x3F800000, 0xC3340000},  // -180
    {"-1,-0 mode 1", {-1, -0.0f, 1}, 0x3F800000, 0x43340000},  // 180
    {"1,-0", {1, -0.0f, 0}, 0x3F800000, 0x80000000},  // -0
    {"1,-0 mode 1", {1, -0.0f, 1}, 0x3F800000, 0x80000000},  // -0: not below zero, no 360 added
    // Just below the positive X axis.
    {"1,-1e-7", {1, -1e-7f, 0}, 0x3F800000, 0xB6C040B3},  // -5.72957788e-6
    {"1,-1e-7 mode 1", {1, -1e-7f, 1}, 0x3F800000, 0x43B40000},  // exactly 360
    // Huge magnitudes.
    {"1e30,1e30", {1e30f, 1e30f, 0}, 0x718ECC90, 0x42340000},  // 1.41421351e30, 45
    {"1e30,-1 mode 1", {1e30f, -1, 1}, 0x7149F2CA, 0x43B40000},  // 360
    {"3.4e38,3.4e38", {3.4e38f, 3.4e38f, 0}, 0x7F800000, 0x42340000},  // the distance overflows to +inf
    {"-3.4e38,3.4e38 mode 1", {-3.4e38f, 3.4e38f, 1}, 0x7F800000, 0x43070000},  // 135
    {"FLT_MAX,0", {se::FloatFromBits(0x7F7FFFFF), 0, 0}, 0x7F7FFFFF, 0x00000000},
    {"inf,inf", {se::FloatFromBits(0x7F800000), se::FloatFromBits(0x7F800000), 0}, 0x7F800000, 0x42340000},
    // Tiny (denormal) magnitudes: nothing is flushed to zero.
    {"denormal,denormal", {se::FloatFromBits(0x00000001), se::FloatFromBits(0x00000001), 0}, 0x00000001, 0x42340000},
    {"denormal,-denormal mode 1", {se::FloatFromBits(0x00000001), se::FloatFromBits(0x80000001), 1}, 0x00000001, 0x439D8000},
    {"-1e-40,1e-40", {se::FloatFromBits(0x800116C2), se::FloatFromBits(0x000116C2), 0}, 0x00018A39, 0x43070000},
    {"1e-40,0", {se::FloatFromBits(0x000116C2), 0, 0}, 0x000116C2, 0x00000000},
    {"1,-denormal", {1, se::FloatFromBits(0x80000001), 0}, 0x3F800000, 0x80000039},  // a denormal angle
    {"1,-denormal mode 1", {1, se::FloatFromBits(0x80000001), 1}, 0x3F800000, 0x43B40000},
    // Not a number in either coordinate.
    {"NaN,1", {se::FloatFromBits(0x7FC00000), 1, 0}, 0x7FC00000, 0x7FC00000},
    {"NaN,1 mode 1", {se::FloatFromBits(0x7FC00000), 1, 1}, 0x7FC00000, 0x7FC00000},
    {"1,NaN", {1, se::FloatFromBits(0x7FC00000), 0}, 0x7FC00000, 0x7FC00000},
    {"1,NaN mode 1", {1, se::FloatFromBits(0x7FC00000), 1}, 0x7FC00000, 0x7FC00000},
    {"NaN payload", {se::FloatFromBits(0x7FC12345), 1, 0}, 0x7FC12345, 0x7FC12345},
    {"negative NaN", {1, se::FloatFromBits(0xFFC00000), 1}, 0xFFC00000, 0xFFC00000},
    {"signalling NaN is quieted", {se::FloatFromBits(0x7F800001), 1, 0}, 0x7FC00001, 0x7FC00001},
    {"two NaNs", {se::FloatFromBits(0x7FC00001), se::FloatFromBits(0xFFC00002), 0}, kAnyNaN, kAnyNaN},
    // The sum of squares: an infinite coordinate with a NaN one is NaN (a
    // hypotenuse function would answer +inf).
    {"inf,NaN", {se::FloatFromBits(0x7F800000), se::FloatFromBits(0x7FC00000), 0}, 0x7FC00000, 0x7FC00000},
    {"NaN,-inf", {se::FloatFromBits(0x7FC00000), se::FloatFromBits(0xFF800000), 0}, 0x7FC00000, 0x7FC00000},
    // Modes: only the low 16 bits count; any other mode keeps the angle.
    {"mode 65536 acts as 0", {1, -1, 65536}, 0x3FB504F3, 0xC2340000},
    {"mode 65537 acts as 1", {1, -1, 65537}, 0x3FB504F3, 0x439D8000},
    {"mode 0xFFFF0001 acts as 1", {1, -1, -65535}, 0x3FB504F3, 0x439D8000},
    {"mode 2 first: the angle's start value", {3, 4, 2}, 0x40A00000, 0x00000000},
    {"mode 65535 first", {3, 4, 65535}, 0x40A00000, 0x00000000},
    {"mode 2 keeps the last angle", {3, 4, 2}, 0x40A00000, 0x439D8000, Point{1, -1, 1}},
    {"mode 2 keeps the last angle of mode 0", {-5, 0, 2}, 0x40A00000, 0xC2FDBD63, Point{-3, -4, 0}},
};

// Loads the point with GUIOP_START, then converts it as the host's change of
// X: the angle and the distance both see the point.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class PolarBits : public ::testing::TestWithParam<Case> {};

TEST_P(PolarBits, EveryCaseWritesTheExactBitsToAllFourOutputs) {
    const Case& c = GetParam();
    FlatHost h;
    GuiModule g(&FlatHost::Callback, 0);
    h.record = g.Record();
    SEGUIRecord* r = g.Record();
    if (c.before) {
        h.SetFloat(1, c.before->x);
        h.SetFloat(2, c.before->y);
        h.SetInt(0, c.before->mode);
        r->dispatcher(r, GUIOP_START, 0, 0, nullptr, 0.0f);
        r->dispatcher(r, GUIOP_PIN_CHANGED, 1, 0, nullptr, 0.0f);
        h.sent.clear();
        // The new point and mode, as the host announces a change of mode.
        h.SetFloat(1, c.p.x);
        h.SetFloat(2, c.p.y);
        h.SetInt(0, c.p.mode);
        r->dispatcher(r, GUIOP_PIN_CHANGED, 0, 0, nullptr, 0.0f);
        EXPECT_EQ(h.Order(), "r0 r1 r2 w3 w4 w5 w6");
    } else {
        h.SetFloat(1, c.p.x);
        h.SetFloat(2, c.p.y);
        h.SetInt(0, c.p.mode);
        r->dispatcher(r, GUIOP_START, 0, 0, nullptr, 0.0f);
        h.sent.clear();
        r->dispatcher(r, GUIOP_PIN_CHANGED, 1, 0, nullptr, 0.0f);
        EXPECT_EQ(h.Order(), "r1 r2 w3 w4 w5 w6");
    }
    ASSERT_EQ(h.sent.size(), (c.before ? 7u : 6u));
    const size_t w = h.sent.size() - 4;
    const uint32_t written[4] = {h.sent[w].fvalue, h.sent[w + 1].fvalue, h.sent[w + 2].fvalue,
                                 h.sent[w + 3].fvalue};
    const uint32_t expected[4] = {c.distance, c.angle, c.distance, c.angle};
    for (int k = 0; k < 4; ++k) {
        if (expected[k] == kAnyNaN) {
            EXPECT_TRUE(std::isnan(se::FloatFromBits(written[k]))) << "pin " << 3 + k << ": " << std::hex << written[k];
        } else {
            EXPECT_EQ(written[k], expected[k]) << "pin " << 3 + k << std::hex << ": 0x" << written[k]
                                               << " instead of 0x" << expected[k];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PolarBits, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return SpelledName(info.param.what); });

struct Row {
    const char* name;
    std::vector<int32_t> before;  // notifications first, log then cleared
    int32_t pin;
    const char* order;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const Row kOrders[] = {
    {"X", {}, 1, "r1 r2 w3 w4 w5 w6"},
    {"Y", {}, 2, "r2 r1 w3 w4 w5 w6"},
    {"the mode", {}, 0, "r0 r1 r2 w3 w4 w5 w6"},
    {"pin 3, X last (from construction)", {}, 3, "r2 w3 w4 w5 w6"},
    {"pin 4, Y last", {2}, 4, "r1 w3 w4 w5 w6"},
    {"pin 5, the mode last", {0}, 5, "r1 r2 w3 w4 w5 w6"},
    {"pin 6, X last", {2, 1}, 6, "r2 w3 w4 w5 w6"},
    {"pin 7, Y last", {2}, 7, "r1 w3 w4 w5 w6"},
    {"pin -1, X last", {}, -1, "r2 w3 w4 w5 w6"},
};

class PolarOrder : public ::testing::TestWithParam<Row> {};

TEST_P(PolarOrder, EachKindOfNotificationMakesItsHostCallsInOrder) {
    const Row& r = GetParam();
    FlatHost h;
    GuiModule g(&FlatHost::Callback, 0);
    h.record = g.Record();
    SEGUIRecord* rec = g.Record();
    for (int32_t pin : r.before) rec->dispatcher(rec, GUIOP_PIN_CHANGED, pin, 0, nullptr, 0.0f);
    h.sent.clear();
    EXPECT_EQ(rec->dispatcher(rec, GUIOP_PIN_CHANGED, r.pin, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(h.Order(), r.order);
}

INSTANTIATE_TEST_SUITE_P(Cases, PolarOrder, ::testing::ValuesIn(kOrders), CaseNamed());

TEST_F(Polar, TheAngleUsesTheStoredOtherCoordinateAndTheDistanceTheReReadOne) {
    Set(3, 4, 0);
    Start();
    // The host changes Y without telling the half, then announces a new X.
    host.SetFloat(2, 0);
    host.SetFloat(1, 6);
    host.sent.clear();
    Changed(1);
    EXPECT_EQ(host.Order(), "r1 r2 w3 w4 w5 w6");
    EXPECT_EQ(host.Written(4), 0x4206C2A1u);  // atan2(4, 6): 33.6900673, with the stored Y
    EXPECT_EQ(host.Written(3), 0x40C00000u);  // 6: with Y re-read as 0

    // The same the other way round: X changes silently, Y is announced.
    Set(3, 4, 0);
    Start();
    host.SetFloat(1, 0);
    host.SetFloat(2, 8);
    host.sent.clear();
    Changed(2);
    EXPECT_EQ(host.Order(), "r2 r1 w3 w4 w5 w6");
    EXPECT_EQ(host.Written(6), 0x428AE34Eu);  // atan2(8, 3): 69.4439545, with the stored X
    EXPECT_EQ(host.Written(5), 0x41000000u);  // 8: with X re-read as 0
}

TEST_F(Polar, ANotificationFromInsideAWriteIsDroppedWhole) {
    Set(3, 4, 0);
    Start();
    host.sent.clear();
    bool notified = false;
    host.during = [&](const Sent& s) {
        if (s.opcode != GH_PIN_WRITE || notified) return;
        notified = true;
        host.SetFloat(1, -3);
        Changed(1);  // while the half is busy
    };
    Changed(1);
    EXPECT_TRUE(notified);
    EXPECT_EQ(host.Order(), "r1 r2 w3 w4 w5 w6") << "no host call for the dropped notification";
    EXPECT_EQ(host.Written(4), 0x42548539u);
    host.during = nullptr;

    // X was not stored: a notification on an output computes the angle
    // from X = 3 still, and re-reads only Y.
    host.sent.clear();
    Changed(5);
    EXPECT_EQ(host.Order(), "r2 w3 w4 w5 w6");
    EXPECT_EQ(host.Written(4), 0x42548539u);  // 53.13: X = 3, not -3

    // The half is not left busy: the next change of X goes through.
    host.sent.clear();
    Changed(1);
    EXPECT_EQ(host.Written(4), 0x42FDBD63u);  // 126.87: X = -3
}

TEST_F(Polar, StartReadsTheModeXAndYInOrderAndWritesNothing) {
    Set(1, -1, 0x00030001);  // only the low 16 bits, 1, count
    EXPECT_EQ(Dispatch(GUIOP_START, 1), 0);
    EXPECT_EQ(host.Order(), "r0 r1 r2");

    // A notification on pin 5 next: X is still the last change (from
    // construction), so Y is re-read; the angle is computed in mode 1 from
    // the loaded point.
    host.sent.clear();
    Changed(5);
    EXPECT_EQ(host.Order(), "r2 w3 w4 w5 w6");
    EXPECT_EQ(host.Written(4), 0x439D8000u);  // 315
    EXPECT_EQ(host.Written(3), 0x3FB504F3u);  // sqrt 2
}

TEST_F(Polar, BeforeAnyStartTheCoordinatesAreZero) {
    // Nothing loaded: a notification on pin 3 computes the angle of (0, 0)
    // and re-reads Y only.
    Set(5, 5, 0);
    Changed(3);
    EXPECT_EQ(host.Order(), "r2 w3 w4 w5 w6");
    EXPECT_EQ(host.Written(4), 0x00000000u);
    EXPECT_EQ(host.Written(3), 0x40A00000u);  // (0, 5)
}

}  // namespace
