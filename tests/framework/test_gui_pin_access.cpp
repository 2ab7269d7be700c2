// GUI pin access: CallHost, the shared pin handle, the accessors and the
// forwarded requests, as the host receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "se_sdk2/SEGUI_base.h"
#include "se_sdk2/se_float_bits.h"
#include "support/probe/probe.h"
#include "tests/support/case_name.h"
#include "tests/support/check_recorder.h"

namespace {

// One call of the host callback, as the host received it.
struct Sent {
    // One entry per callback. The float is held as bits, so that NaNs compare equal to themselves
    // and -0.0 differs from 0.0.
    const void* record;
    int32_t opcode, index, value;
    void* ptr;
    uint32_t fvalue;  // bits
};

// A flat host: logs every callback and answers through `answer` (0 when
// unset). Only one exists at a time.
struct FlatHost {
    // The callback is a plain function with no argument that leads to this object, so it finds the
    // live host through the static pointer. A second host would take over the calls of the first,
    // and its end would leave none.
    FlatHost() { current = this; }
    ~FlatHost() { current = nullptr; }
    std::vector<Sent> sent;
    std::function<intptr_t(const Sent&)> answer;

    static FlatHost* current;
    static intptr_t SE_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float fvalue) {
        const Sent s{record, opcode, index, value, ptr, se::FloatBits(fvalue)};
        // The call is logged before answer runs, so the log's own allocation is over by the time
        // an answer switches allocations to failing.
        current->sent.push_back(s);
        return current->answer ? current->answer(s) : 0;
    }
};
FlatHost* FlatHost::current = nullptr;

// Copies four raw bytes, because the cell behind ptr may be an int or a float depending on the
// accessor.
void WriteCell(const Sent& s, uint32_t v) { std::memcpy(s.ptr, &v, 4); }

TEST(GuiCallHost, PassesItsOwnRecordAndEveryArgumentThroughAndAnswersUnchanged) {
    FlatHost host;
    SEGUI_base g(&FlatHost::Callback, 0);
    char buffer[4];
    // On a 64-bit build such an address usually needs more than 32 bits, so a return value
    // narrowed on the way would no longer match.
    const intptr_t big = reinterpret_cast<intptr_t>(&buffer[1]);  // a pointer-sized answer
    host.answer = [&](const Sent&) { return big; };
    // Opcode and arguments are arbitrary: CallHost interprets none of them, and the NaN's payload
    // has to arrive intact.
    EXPECT_EQ(g.CallHost(42, -3, -7, buffer, se::FloatFromBits(0x7FC01234u)), big);
    ASSERT_EQ(host.sent.size(), 1u);
    const Sent& s = host.sent[0];
    EXPECT_EQ(s.record, g.Record());
    EXPECT_NE(s.record, static_cast<const void*>(&g)) << "the record, not the object that holds it";
    EXPECT_EQ(s.opcode, 42);
    EXPECT_EQ(s.index, -3);
    EXPECT_EQ(s.value, -7);
    EXPECT_EQ(s.ptr, buffer);
    EXPECT_EQ(s.fvalue, 0x7FC01234u);
}

// Every accessor and request: what the host receives and what the caller gets.
enum class Ptr { Null, Cell, Given };
// Only its address matters; the flat host compares it and never reads the bytes.
char given[8];
// These two strings must stay above kOperations, whose rows take their c_str() while it is being
// initialised; objects in one file are initialised in order of definition. The rows expect that
// very address, so writing from a string passes its own storage, not a copy.
const std::string kNarrow = "narrow";
const std::u16string kWide = u"wide";
struct OperationRow {
    const char* what;
    std::function<intptr_t(SEGUI_base&)> call;
    int32_t opcode, index, value;
    Ptr ptr;
    // Looked at only when ptr is Given; other rows leave it null.
    const void* given_ptr;
    uint32_t fvalue;
    // For reads the accessor's result must come from the cell; for the other operations it comes
    // from the callback's answer.
    intptr_t host_answer;  // also written into a read cell
    intptr_t result;
};
void PrintTo(const OperationRow& r, std::ostream* os) { *os << r.what; }

// A written float travels in fvalue and leaves value at 0, as in -2.5, which is 0xC0200000. A
// written int does the opposite: -9 goes in value and fvalue stays 0. The Query20 rows turn any
// nonzero answer, such as 2 or -1, into 1.
const OperationRow kOperations[] = {
    {"ReadInt", [](SEGUI_base& g) { return intptr_t{g.PinAt(3).ReadInt()}; },
     GH_PIN_READ, 3, 0, Ptr::Cell, nullptr, 0, -123456, -123456},
    {"ReadFloat", [](SEGUI_base& g) { return static_cast<intptr_t>(se::FloatBits(g.PinAt(4).ReadFloat())); },
     GH_PIN_READ, 4, 0, Ptr::Cell, nullptr, 0, 0x40490FDB, 0x40490FDB},
    {"WriteFloat", [](SEGUI_base& g) { return g.PinAt(5).WriteFloat(-2.5f); },
     GH_PIN_WRITE, 5, 0, Ptr::Null, nullptr, 0xC0200000u, 77, 77},
    {"WriteFloat -0.0", [](SEGUI_base& g) { return g.PinAt(5).WriteFloat(-0.0f); },
     GH_PIN_WRITE, 5, 0, Ptr::Null, nullptr, 0x80000000u, 0, 0},
    {"WriteFloat signalling NaN",
     [](SEGUI_base& g) {
         // Copying the bytes builds the signalling NaN without returning it from a function, a
         // step in which an x87 register could turn it into a quiet one.
         const uint32_t snan = 0x7F800001u;
         float v;
         std::memcpy(&v, &snan, 4);
         return g.PinAt(5).WriteFloat(v);
     },
     GH_PIN_WRITE, 5, 0, Ptr::Null, nullptr, 0x7F800001u, 0, 0},
    {"WriteInt", [](SEGUI_base& g) { return g.PinAt(6).WriteInt(-9); },
     GH_PIN_WRITE, 6, -9, Ptr::Null, nullptr, 0, 5, 5},
    {"WriteText narrow", [](SEGUI_base& g) { return g.PinAt(2).WriteText(kNarrow); },
     GH_PIN_WRITE_TEXT, 2, 0, Ptr::Given, kNarrow.c_str(), 0, 1, 1},
    {"WriteText wide", [](SEGUI_base& g) { return g.PinAt(2).WriteText(kWide); },
     GH_PIN_WRITE_TEXT, 2, 0, Ptr::Given, kWide.c_str(), 0, 1, 1},
    {"Request8", [](SEGUI_base& g) { return g.Request8(-5, 6, given); },
     GH_REQUEST_8, -5, 6, Ptr::Given, given, 0, 88, 88},
    {"Request18", [](SEGUI_base& g) { return g.Request18(given); },
     GH_REQUEST_18, 0, 0, Ptr::Given, given, 0, -18, -18},
    {"Request19", [](SEGUI_base& g) { return g.Request19(given); },
     GH_REQUEST_19, 0, 0, Ptr::Given, given, 0, 19, 19},
    {"Query20 1", [](SEGUI_base& g) { return intptr_t{g.Query20(given)}; },
     GH_QUERY_20, 0, 0, Ptr::Given, given, 0, 1, 1},
    {"Query20 2", [](SEGUI_base& g) { return intptr_t{g.Query20(given)}; },
     GH_QUERY_20, 0, 0, Ptr::Given, given, 0, 2, 1},
    {"Query20 -1", [](SEGUI_base& g) { return intptr_t{g.Query20(given)}; },
     GH_QUERY_20, 0, 0, Ptr::Given, given, 0, -1, 1},
    {"Query20 0", [](SEGUI_base& g) { return intptr_t{g.Query20(given)}; },
     GH_QUERY_20, 0, 0, Ptr::Given, given, 0, 0, 0},
};

class GuiPinOperation : public ::testing::TestWithParam<OperationRow> {};

TEST_P(GuiPinOperation, SendsItsArgumentsAndReturnsItsResult) {
    const OperationRow& r = GetParam();
    FlatHost host;
    SEGUI_base g(&FlatHost::Callback, 0);
    host.answer = [&](const Sent& s) {
        // The cell takes the low 32 bits: -123456 is stored as 0xFFFE1DC0 and ReadInt turns it
        // back into -123456.
        if (s.opcode == GH_PIN_READ) WriteCell(s, static_cast<uint32_t>(r.host_answer));
        return r.host_answer;
    };
    CheckRecorder rec;
    EXPECT_EQ(r.call(g), r.result);
    EXPECT_TRUE(rec.reports().empty());
    ASSERT_EQ(host.sent.size(), 1u);
    const Sent& s = host.sent[0];
    EXPECT_EQ(s.record, g.Record());
    EXPECT_EQ(s.opcode, r.opcode);
    EXPECT_EQ(s.index, r.index);
    EXPECT_EQ(s.value, r.value);
    // A read's cell lives inside the accessor, so its address can only be checked for not being
    // null. The accessor has returned by now, and the pointer must not be followed.
    switch (r.ptr) {
        case Ptr::Null: EXPECT_EQ(s.ptr, nullptr); break;
        case Ptr::Cell: EXPECT_NE(s.ptr, nullptr); break;
        case Ptr::Given: EXPECT_EQ(s.ptr, r.given_ptr); break;
    }
    EXPECT_EQ(s.fvalue, r.fvalue);
}

INSTANTIATE_TEST_SUITE_P(Cases, GuiPinOperation, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<OperationRow>& info) { return CaseName(info.param.what); });

#if INTPTR_MAX > INT32_MAX
TEST(GuiPinAccess, Query20IsTrueForAnAnswerWhoseLow32BitsAreZero) {
    FlatHost host;
    SEGUI_base g(&FlatHost::Callback, 0);
    // Cut to 32 bits this answer would be 0, so the test for nonzero has to be made at full width.
    // The case exists only where intptr_t has the room for it.
    host.answer = [](const Sent&) { return intptr_t{1} << 32; };
    EXPECT_TRUE(g.Query20(nullptr));
}
#endif

TEST(GuiPinHandle, IsOneSharedRecordThatTheLatestPinAtFills) {
    FlatHost host;
    SEGUI_base first(&FlatHost::Callback, 0);
    SEGUI_base second(&FlatHost::Callback, 0);

    GuiPin& a = first.PinAt(1);
    EXPECT_EQ(a.index, 1);
    EXPECT_EQ(a.owner, &first);
    GuiPin& b = first.PinAt(2);
    // PinAt hands out the same object each time and merely refills it. A reference kept from an
    // earlier call therefore changes its pin, so a handle should be used before PinAt is called
    // again.
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a.index, 2);
    a.ReadInt();
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].index, 2) << "a read through the first reference reads pin 2";

    // The record is shared between halves as well: this call on second redirects a, which came
    // from first.
    second.PinAt(2);
    EXPECT_EQ(a.owner, &second);
    a.WriteInt(1);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[1].record, second.Record()) << "the second half's callback serves it now";
}

TEST(GuiPinRead, IntAndFloatShareOneOpcodeAndReadTheCellsBytesUnconverted) {
    // Integers whose bytes are a float denormal, a signalling NaN, a negative
    // quiet NaN and pi.
    for (uint32_t cell : {0x00000001u, 0x00010000u, 0x7F800001u, 0xFFFFFFFFu, 0x40490FDBu}) {
        SCOPED_TRACE(cell);
        FlatHost host;
        SEGUI_base g(&FlatHost::Callback, 0);
        // Answers 0 while writing the cell, so a value that comes back can only have been read
        // from the cell and not from the callback's answer.
        host.answer = [&](const Sent& s) { WriteCell(s, cell); return 0; };
        EXPECT_EQ(static_cast<uint32_t>(g.PinAt(7).ReadInt()), cell);
        EXPECT_EQ(se::FloatBits(g.PinAt(7).ReadFloat()), cell);
        ASSERT_EQ(host.sent.size(), 2u);
        for (const Sent& s : host.sent) {
            EXPECT_EQ(s.opcode, GH_PIN_READ);
            EXPECT_EQ(s.index, 7);
            EXPECT_EQ(s.value, 0);
            EXPECT_EQ(s.fvalue, 0u);
        }
    }
}

TEST(GuiPinRead, ACellTheHostLeavesAloneReadsAsZero) {
    FlatHost host;
    SEGUI_base g(&FlatHost::Callback, 0);
    // Leave garbage on the stack where the accessors keep their cells.
    [] {
        // volatile keeps the compiler from dropping writes that nobody reads. The junk makes it
        // likely, though not certain, that an accessor which failed to clear its cell would return
        // 0xA5A5A5A5 instead of 0.
        volatile uint32_t junk[64];
        for (auto& j : junk) j = 0xA5A5A5A5u;
    }();
    // No answer is set, so the callback returns 0 and leaves the cell untouched; the zero is the
    // accessor's own initial value.
    EXPECT_EQ(g.PinAt(1).ReadInt(), 0);
    EXPECT_EQ(se::FloatBits(g.PinAt(1).ReadFloat()), 0u);
    EXPECT_EQ(host.sent.size(), 2u);
}

TEST(GuiPinText, ReadTextCopiesTheHostsTextAndANullAnswerIsEmpty) {
    FlatHost host;
    SEGUI_base g(&FlatHost::Callback, 0);
    char text[] = "180,360";
    host.answer = [&](const Sent&) { return reinterpret_cast<intptr_t>(text); };
    const std::string copy = g.PinAt(0).ReadText();
    // Changing the array after the read shows that the returned string holds its own characters
    // and does not point into the host's storage.
    text[0] = 'X';  // the host's storage may change once the call is over
    EXPECT_EQ(copy, "180,360");
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].opcode, GH_PIN_READ_TEXT);
    EXPECT_EQ(host.sent[0].index, 0);
    EXPECT_EQ(host.sent[0].value, 0);
    EXPECT_EQ(host.sent[0].ptr, nullptr);
    EXPECT_EQ(host.sent[0].fvalue, 0u);

    // With no answer set the callback returns 0, which ReadText receives as a null pointer and has
    // to turn into an empty string.
    host.answer = nullptr;
    EXPECT_EQ(g.PinAt(0).ReadText(), "");
    EXPECT_EQ(host.sent.size(), 2u);
}

// n counts 16-bit units, not bytes, and is the size of the buffer. written must never hold more
// than n units, since the fake host copies all of it.
struct WideTextRow {
    const char* what;
    intptr_t n;                     // the first answer
    std::vector<char16_t> written;  // what the host writes into the buffer
    std::u16string result;
};
void PrintTo(const WideTextRow& r, std::ostream* os) { *os << r.what; }

// The text ends at the first NUL or at the end of the buffer, whichever comes first. The first row
// has room for 6 units but stops at the NUL in the fourth, giving "abc"; the row without a NUL
// uses all 4 units.
const WideTextRow kWideTexts[] = {
    {"three characters and a NUL", 6, {u'a', u'b', u'c', 0}, u"abc"},
    {"values above 0xFF and lone surrogates kept exactly", 7,
     {0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xDC00, 0xFFFF, 0}, {0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xDC00, 0xFFFF}},
    {"no NUL: stops at the buffer's end", 4, {u'w', u'x', u'y', u'z'}, u"wxyz"},
    {"NUL first", 3, {0, u'q', u'r'}, u""},
};

class ReadWideText : public ::testing::TestWithParam<WideTextRow> {};

TEST_P(ReadWideText, AsksForTheSizeThenFillsABufferOfThatSize) {
    const WideTextRow& r = GetParam();
    FlatHost host;
    SEGUI_base g(&FlatHost::Callback, 0);
    host.answer = [&](const Sent& s) -> intptr_t {
        // A null ptr marks the first call, which asks for the size; the second brings the buffer.
        if (s.ptr == nullptr) return r.n;
        // Fill exactly what the buffer holds (the sanitizer leg sees any overrun).
        EXPECT_EQ(s.value, r.n);
        std::memcpy(s.ptr, r.written.data(), r.written.size() * sizeof(char16_t));
        // The fill call answers 0 and the text still arrives whole, so its answer plays no part in
        // the result.
        return 0;
    };
    EXPECT_EQ(g.PinAt(9).ReadWideText(), r.result);
    ASSERT_EQ(host.sent.size(), 2u);
    for (const Sent& s : host.sent) {
        EXPECT_EQ(s.record, g.Record());
        EXPECT_EQ(s.opcode, GH_PIN_READ_WIDE_TEXT);
        EXPECT_EQ(s.index, 9);
        EXPECT_EQ(s.fvalue, 0u);
    }
    EXPECT_EQ(host.sent[0].value, 0);
    EXPECT_EQ(host.sent[0].ptr, nullptr);
    EXPECT_EQ(host.sent[1].value, r.n);
    EXPECT_NE(host.sent[1].ptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadWideText, ::testing::ValuesIn(kWideTexts),
                         [](const ::testing::TestParamInfo<WideTextRow>& info) { return CaseName(info.param.what); });

TEST(GuiPinText, ReadWideTextWithASizeOfZeroOrLessIsEmptyAfterOneCall) {
    // With no size there is nothing to fill, so a second call would be wrong; the count of one
    // shows that it is not made.
    for (intptr_t n : {intptr_t{0}, intptr_t{-1}, intptr_t{INT32_MIN}}) {
        SCOPED_TRACE(n);
        FlatHost host;
        SEGUI_base g(&FlatHost::Callback, 0);
        host.answer = [&](const Sent&) { return n; };
        EXPECT_EQ(g.PinAt(9).ReadWideText(), u"");
        EXPECT_EQ(host.sent.size(), 1u);
    }
}

struct NoBufferRow {
    const char* what;
    intptr_t n;
    // When set, allocations fail from the moment the size has been answered.
    bool fail_storage;
};
void PrintTo(const NoBufferRow& r, std::ostream* os) { *os << r.what; }

// Built by a function rather than as a fixed array because the last row depends on the size of a
// pointer.
std::vector<NoBufferRow> NoBufferRows() {
    std::vector<NoBufferRow> rows = {
        {"more than INT32_MAX / 2", intptr_t{INT32_MAX / 2} + 1, false},
        {"INT32_MAX", INT32_MAX, false},
        {"no storage for 6 characters", 6, true},
    };
    // 0x3FFFFFFF 16-bit characters are more than a 32-bit array new takes.
    if (sizeof(void*) == 4) rows.push_back({"0x3FFFFFFF on a 32-bit leg", 0x3FFFFFFF, false});
    return rows;
}

class ReadWideTextWithoutABuffer : public ::testing::TestWithParam<NoBufferRow> {};

TEST_P(ReadWideTextWithoutABuffer, IsEmptyAfterOneCall) {
    const NoBufferRow& r = GetParam();
    FlatHost host;
    SEGUI_base g(&FlatHost::Callback, 0);
    // The allocations after the size's answer fail, when asked.
    host.answer = [&](const Sent&) { seprobe::FailAllocations(r.fail_storage); return r.n; };
    CheckRecorder rec;
    // Starts non-empty, so the later comparison proves that the read assigned an empty text and
    // did not leave the variable alone.
    std::u16string text = u"x";
    EXPECT_NO_THROW(text = g.PinAt(9).ReadWideText());
    // Has to be switched back before the checks below, as reporting a failure allocates too.
    seprobe::FailAllocations(false);
    EXPECT_EQ(text, u"");
    EXPECT_EQ(host.sent.size(), 1u) << "the size only";
    EXPECT_TRUE(rec.reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadWideTextWithoutABuffer, ::testing::ValuesIn(NoBufferRows()),
                         [](const ::testing::TestParamInfo<NoBufferRow>& info) { return CaseName(info.param.what); });

struct GuardedRow {
    const char* what;
    std::function<intptr_t(SEGUI_base&)> call;
};
void PrintTo(const GuardedRow& r, std::ostream* os) { *os << r.what; }

// Reads of text are reduced to their length, so for each row a result of 0 means that nothing came
// back.
const GuardedRow kGuarded[] = {
    {"CallHost", [](SEGUI_base& g) { return g.CallHost(GH_PIN_WRITE, 1, 2, given, 3.0f); }},
    {"Request8", [](SEGUI_base& g) { return g.Request8(1, 2, given); }},
    {"Request18", [](SEGUI_base& g) { return g.Request18(given); }},
    {"Request19", [](SEGUI_base& g) { return g.Request19(given); }},
    {"Query20", [](SEGUI_base& g) { return intptr_t{g.Query20(given)}; }},
    {"ReadInt", [](SEGUI_base& g) { return intptr_t{g.PinAt(1).ReadInt()}; }},
    {"ReadFloat", [](SEGUI_base& g) { return static_cast<intptr_t>(se::FloatBits(g.PinAt(1).ReadFloat())); }},
    {"WriteFloat", [](SEGUI_base& g) { return g.PinAt(3).WriteFloat(1.0f); }},
    {"ReadText", [](SEGUI_base& g) { return intptr_t(g.PinAt(1).ReadText().size()); }},
    {"ReadWideText", [](SEGUI_base& g) { return intptr_t(g.PinAt(1).ReadWideText().size()); }},
};

class GuardedCallWithoutAHost : public ::testing::TestWithParam<GuardedRow> {};

TEST_P(GuardedCallWithoutAHost, ReportsOnceAndAnswersZero) {
    const GuardedRow& r = GetParam();
    SEGUI_base g(nullptr, 0);
    CheckRecorder rec;
    // The null callback is not called. The guard reports and answers 0, which the accessors turn
    // into their own empty value: 0, 0.0, false or an empty text.
    EXPECT_EQ(r.call(g), 0);
    EXPECT_TRUE(rec.Only(se::check::kGuiHostCallback))
        << ::testing::PrintToString(rec.reports());
}

INSTANTIATE_TEST_SUITE_P(Cases, GuardedCallWithoutAHost, ::testing::ValuesIn(kGuarded),
                         [](const ::testing::TestParamInfo<GuardedRow>& info) { return CaseName(info.param.what); });

}  // namespace

// WriteText from a pointer or a view: the host reads the given characters up
// to a NUL, and none of the forms allocates for a text the stack holds.
namespace {
// A host that keeps the latest text written, allocating nothing.
struct TextHost {
    // Fixed arrays, because the callback runs while allocations are being counted. At twice the
    // stack limit they also hold the longer text of the last test.
    static char narrow[2 * GuiPin::kWriteTextOnStack];
    static char16_t wide[2 * GuiPin::kWriteTextOnStack];
    // Narrow and wide writes use the same opcode, so the host cannot tell them apart; the test has
    // to set this before each write.
    static bool reads_wide;  // which of the two the next write is read as
    static intptr_t SE_CDECL Callback(void*, int32_t opcode, int32_t, int32_t, void* ptr, float) {
        if (opcode != GH_PIN_WRITE_TEXT || ptr == nullptr) return 0;
        size_t k = 0;
        if (reads_wide) {
            const char16_t* w = static_cast<const char16_t*>(ptr);
            // Stopping one unit short of the array's end leaves room for the NUL, so an overlong
            // text is cut and never overruns the array.
            for (; k + 1 < sizeof wide / sizeof wide[0] && w[k] != 0; ++k) wide[k] = w[k];
            wide[k] = 0;
        } else {
            const char* n = static_cast<const char*>(ptr);
            for (; k + 1 < sizeof narrow && n[k] != 0; ++k) narrow[k] = n[k];
            narrow[k] = 0;
        }
        return 1;
    }
};
char TextHost::narrow[2 * GuiPin::kWriteTextOnStack];
char16_t TextHost::wide[2 * GuiPin::kWriteTextOnStack];
bool TextHost::reads_wide = false;

// Longer than a std::string holds without allocating; the view ends before "!tail".
const char kLongNarrow[] = "a text of forty characters, not short..!tail";
const char16_t kLongWide[] = u"a text of forty characters, not short..!tail";
// Ends the view after the two dots, leaving out the 5 characters of "!tail" from the 44. The
// character that follows is '!' and not a NUL, so a pointer passed straight on would make the host
// read too far.
constexpr size_t kViewLength = 39;

struct TextRow {
    const char* what;
    std::function<intptr_t(GuiPin&)> write;
    bool wide;
    // Characters up to the end the host should see: 44 for the pointers, which run to the NUL, and
    // 39 for the views.
    size_t length;  // of the text the host reads
};
void PrintTo(const TextRow& r, std::ostream* os) { *os << r.what; }
const TextRow kTextRows[] = {
    {"narrow pointer", [](GuiPin& p) { return p.WriteText(kLongNarrow); }, false, sizeof kLongNarrow - 1},
    {"narrow view", [](GuiPin& p) { return p.WriteText(std::string_view(kLongNarrow, kViewLength)); }, false,
     kViewLength},
    {"wide pointer", [](GuiPin& p) { return p.WriteText(kLongWide); }, true, sizeof kLongWide / 2 - 1},
    {"wide view", [](GuiPin& p) { return p.WriteText(std::u16string_view(kLongWide, kViewLength)); }, true,
     kViewLength},
};
}  // namespace

class GuiWriteText : public ::testing::TestWithParam<TextRow> {};

TEST_P(GuiWriteText, PassesTheTextUpToItsEndAndAllocatesNothing) {
    const TextRow& r = GetParam();
    SEGUI_base g(&TextHost::Callback, 0);
    GuiPin& pin = g.PinAt(2);
    intptr_t answer = 0;
    TextHost::reads_wide = r.wide;
    // Counts everything done inside the lambda, the host's callback included. The handle is
    // fetched and the assertions are made outside it, so their allocations do not count.
    const seprobe::Counts c = seprobe::Measure([&] { answer = r.write(pin); });
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(c.allocations, 0);
    // The host's copy is read up to its NUL, so both a missing end and a text cut too early would
    // show as a different string.
    if (r.wide) EXPECT_EQ(std::u16string(TextHost::wide), std::u16string(kLongWide, r.length));
    else EXPECT_EQ(std::string(TextHost::narrow), std::string(kLongNarrow, r.length));
}

INSTANTIATE_TEST_SUITE_P(Cases, GuiWriteText, ::testing::ValuesIn(kTextRows),
                         [](const ::testing::TestParamInfo<TextRow>& info) { return CaseName(info.param.what); });

TEST(GuiWriteText, AViewLongerThanTheStackHoldsIsWrittenWhole) {
    SEGUI_base g(&TextHost::Callback, 0);
    // Seven characters more than fit on the stack, yet within the host's arrays. Allocations are
    // not measured here; what counts is that the text arrives uncut.
    const std::string text(GuiPin::kWriteTextOnStack + 7, 'x');
    const std::u16string wide(GuiPin::kWriteTextOnStack + 7, u'y');
    TextHost::reads_wide = false;
    EXPECT_EQ(g.PinAt(1).WriteText(std::string_view(text)), 1);
    EXPECT_EQ(std::string(TextHost::narrow), text);
    // Must change before the wide write: read as narrow on a little-endian machine, u'y' is the
    // byte 0x79 followed by 0, and the text would end after one character.
    TextHost::reads_wide = true;
    EXPECT_EQ(g.PinAt(1).WriteText(std::u16string_view(wide)), 1);
    EXPECT_EQ(std::u16string(TextHost::wide), wide);
}
