// The GUI half's record and dispatcher.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "se_sdk2/se_float_bits.h"
#include "se_sdk2/SEGUI_base.h"
#include "tests/support/case_name.h"

namespace {

// Writes one line of text per operation, with the arguments in the order the operation received
// them, so a test can compare a whole call as a string. The list ran dies with the object; trace
// belongs to the test and outlives it.
class Recorder : public SEGUI_base {
public:
    using SEGUI_base::SEGUI_base;
    // Only trace can be read after destruction, and it is null unless a test sets it.
    ~Recorder() override { if (trace) trace->push_back("~Recorder"); }
    // The flag is printed as a number, so the lines read "OnStart 1" or "OnStart 0".
    void OnStart(bool flag) override { Add("OnStart " + std::to_string(flag)); }
    void OnClose() override { Add("OnClose"); }
    void OnRequest2(int32_t i, void* p) override { Add("OnRequest2 " + N(i) + " " + P(p)); }
    void OnRequest3(void* p, float f, SEIntPair& pair) override { Req("OnRequest3", p, f, pair); }
    void OnRequest4(void* p, float f, SEIntPair& pair) override { Req("OnRequest4", p, f, pair); }
    void OnRequest5(void* p, float f, SEIntPair& pair) override { Req("OnRequest5", p, f, pair); }
    void OnRequest8(void* p) override { Add("OnRequest8 " + P(p)); }
    void OnRequest9(void* p) override { Add("OnRequest9 " + P(p)); }
    bool OnQuery10() override { Add("OnQuery10"); return query_answer; }
    void OnRequest11(int32_t i) override { Add("OnRequest11 " + N(i)); }
    void OnRequest12(int32_t i) override { Add("OnRequest12 " + N(i)); }
    // The host's value comes first and its index second, the reverse of the dispatcher's order:
    // index 5 and value 9 are logged as "9 5".
    void OnRequest6(int32_t v, int32_t i, void* p) override { Add("OnRequest6 " + N(v) + " " + N(i) + " " + P(p)); }
    void OnPinChanged(GuiPin& pin) override {
        Add("OnPinChanged " + N(pin.index) + (pin.owner == this ? " self" : " other"));
    }

    bool query_answer = false;
    uint32_t last_fvalue_bits = 0;
    std::vector<std::string> ran;
    std::vector<std::string>* trace = nullptr;

private:
    static std::string N(int32_t v) { return std::to_string(v); }
    // Addresses are printed in decimal, so the 0x30 used in the table appears as 48.
    static std::string P(void* p) { return std::to_string(reinterpret_cast<intptr_t>(p)); }
    void Add(const std::string& s) { ran.push_back(s); if (trace) trace->push_back(s); }
    void Req(const char* name, void* p, float f, SEIntPair& pair) {
        // Keeps the exact bits, because printed text would lose a NaN's payload.
        last_fvalue_bits = se::FloatBits(f);
        Add(std::string(name) + " " + P(p) + " " + N(pair.first) + " " + N(pair.second));
    }
};

// Calls through the record's function pointer with the record as the first argument, the way a
// host does, so the tests cover the entry as well as the dispatcher behind it.
int32_t Dispatch(SEGUI_base& g, int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                 float fvalue = 0.0f) {
    SEGUIRecord* r = g.Record();
    return r->dispatcher(r, opcode, index, value, ptr, fvalue);
}

TEST(GuiRecord, NewRecordReadsAsTheHostExpects) {
    Recorder g(nullptr, 0xBEEF);
    const SEGUIRecord* r = g.Record();
    EXPECT_EQ(r->magic, 0x5345504Du);
    EXPECT_EQ(r->version, SE_RECORD_VERSION);
    EXPECT_EQ(r->dispatcher, &SEGUI_base::GuiDispatchEntry);
    EXPECT_EQ(r->hostValue, 0xBEEF);
    EXPECT_EQ(r->object, &g);
    for (int32_t w : r->reserved) EXPECT_EQ(w, 0);
}

// An empty ran means that no operation may be called. ptr is kept as an integer and turned into a
// pointer only for the call; it is never followed.
struct OpcodeCase {
    const char* name;
    int32_t opcode, index, value;
    intptr_t ptr;
    std::vector<std::string> ran;
};
void PrintTo(const OpcodeCase& c, std::ostream* os) { *os << c.name; }

// Only an index of exactly 1 starts with true; 2 and -1 give false. GUIOP_CLOSE must stay out of
// this table, because it destroys the half and the test below keeps its half on the stack.
const OpcodeCase kOpcodes[] = {
    {"start 1", GUIOP_START, 1, 0, 0, {"OnStart 1"}},
    {"start 0", GUIOP_START, 0, 0, 0, {"OnStart 0"}},
    {"start 2", GUIOP_START, 2, 0, 0, {"OnStart 0"}},
    {"start minus 1", GUIOP_START, -1, 0, 0, {"OnStart 0"}},
    {"request 2", GUIOP_REQUEST_2, 4, 0, 0x30, {"OnRequest2 4 48"}},
    {"request 3", GUIOP_REQUEST_3, 10, 20, 0x30, {"OnRequest3 48 10 20"}},
    {"request 4", GUIOP_REQUEST_4, 1, 2, 0, {"OnRequest4 0 1 2"}},
    {"request 5", GUIOP_REQUEST_5, -1, -2, 0, {"OnRequest5 0 -1 -2"}},
    {"request 6", GUIOP_REQUEST_6, 5, 9, 0x30, {"OnRequest6 9 5 48"}},
    {"pin changed", GUIOP_PIN_CHANGED, 4, 0, 0, {"OnPinChanged 4 self"}},
    {"request 8", GUIOP_REQUEST_8, 0, 0, 0x30, {"OnRequest8 48"}},
    {"request 9", GUIOP_REQUEST_9, 0, 0, 0x30, {"OnRequest9 48"}},
    {"request 11", GUIOP_REQUEST_11, 3, 0, 0, {"OnRequest11 3"}},
    {"request 12", GUIOP_REQUEST_12, 3, 0, 0, {"OnRequest12 3"}},
    {"opcode 13", 13, 0, 0, 0, {}},
    {"opcode minus 1", -1, 0, 0, 0, {}},
    {"the highest opcode", INT32_MAX, 0, 0, 0, {}},
};

class GuiOpcodes : public ::testing::TestWithParam<OpcodeCase> {};

TEST_P(GuiOpcodes, EachCallsOneOperationWithItsArguments) {
    const OpcodeCase& c = GetParam();
    Recorder g(nullptr, 0);
    // The answer is 0 for each row, including opcodes that have no operation.
    EXPECT_EQ(Dispatch(g, c.opcode, c.index, c.value, reinterpret_cast<void*>(c.ptr)), 0) << c.opcode;
    EXPECT_EQ(g.ran, c.ran) << "opcode " << c.opcode;
}

INSTANTIATE_TEST_SUITE_P(Cases, GuiOpcodes, ::testing::ValuesIn(kOpcodes), CaseNamed());

TEST(GuiDispatch, FvalueReachesTheRequestsBitForBit) {
    // A signalling NaN does not survive a trip through a double; a quiet NaN
    // with a payload, a denormal and a negative zero are the others' witnesses.
    for (int32_t opcode : {GUIOP_REQUEST_3, GUIOP_REQUEST_4, GUIOP_REQUEST_5}) {
        // Each pattern gets a fresh half, so bits left by an earlier request cannot pass for the
        // current ones.
        for (uint32_t bits : {0x7F800001u, 0xFFA00005u, 0x7FC12345u, 0x00000001u, 0x80000000u}) {
            Recorder g(nullptr, 0);
            Dispatch(g, opcode, 10, 20, nullptr, se::FloatFromBits(bits));
            EXPECT_EQ(g.last_fvalue_bits, bits) << "opcode " << opcode << std::hex << ", 0x" << bits;
        }
    }
}

TEST(GuiDispatch, Query10AnswersWhatTheOperationAnswers) {
    Recorder g(nullptr, 0);
    EXPECT_EQ(Dispatch(g, GUIOP_QUERY_10), 0);
    g.query_answer = true;
    EXPECT_EQ(Dispatch(g, GUIOP_QUERY_10), 1);
    // The base's own operation answers false, which a half that does not override it passes on as
    // 0.
    SEGUI_base plain(nullptr, 0);
    EXPECT_EQ(Dispatch(plain, GUIOP_QUERY_10), 0);
}

TEST(GuiDispatch, CloseRunsOnCloseThenTheDestructorsAndAnswersOne) {
    std::vector<std::string> trace;
    // Has to come from new, since the close request deletes it.
    auto* g = new Recorder(nullptr, 0);
    g->trace = &trace;
    // From here on g points to a destroyed object, so the test reads only trace and must not
    // delete g again.
    EXPECT_EQ(Dispatch(*g, GUIOP_CLOSE), 1);
    // OnClose comes first, while the derived object is still whole; an override called once
    // destruction had begun would no longer be reached.
    EXPECT_EQ(trace, (std::vector<std::string>{"OnClose", "~Recorder"}));
}

}  // namespace
