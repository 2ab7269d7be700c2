/*
 * Checks how EnumListCursor turns a text into choices, both in the list form such as "a=5,b" and
 * in the range form such as "range 1,4". Tables of texts feed parameterized tests, most of which
 * build a cursor, ask for its count and walk it from Restart until done. Other tests cover
 * seeking, copying, the static lookups, integer parsing and failures. Where reports matter, a
 * CheckRecorder is built before the cursor, because the constructor can already report a range
 * without a comma. A cursor needs a Restart or a successful seek before its current choice is a
 * real one.
 */
#include "se_sdk2/it_enum_list.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/check_recorder.h"

namespace {

using Choice = std::tuple<int32_t, int32_t, std::wstring>;  // index, value, label

// The tuple gives equality and printing for free, and it holds its own label, so a stored choice
// does not change when the cursor moves on.
Choice Of(const EnumChoice& c) { return Choice(c.index, c.value, c.label); }

// Walks from Restart to done (at most `limit` choices).
std::vector<Choice> Walk(EnumListCursor& cursor, size_t limit = 64) {
    std::vector<Choice> walked;
    // The limit ends the walk of a cursor that never becomes done. WalksAndCounts then fails on
    // its IsDone check instead of running on.
    for (cursor.Restart(); !cursor.IsDone() && walked.size() < limit; cursor.Advance())
        walked.push_back(Of(cursor.CurrentChoice()));
    return walked;
}

struct WalkCase {
    std::wstring text;
    std::vector<Choice> choices;
    // Kept apart from the number of choices because the two can differ. A list counts one more
    // than its commas, leaving out a comma at the very start: "a," counts 2 but walks 1, and ",a"
    // counts 1 but walks 2. A range counts the distance between its bounds plus one, so "range
    // 4,1" counts 4 and walks none.
    int32_t count;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

// GoogleTest wants parameter names that are unique in the suite and made of letters, digits and
// underscores, so the raw text cannot serve as one.
std::string WalkCaseName(const ::testing::TestParamInfo<WalkCase>& info) { return SpelledName(info.param.text); }

// A choice without a number takes the previous value plus one, so "a=5,b,c" gives 5, 6 and 7. An
// equals sign that opens the text belongs to the label, but after a space it ends an empty label,
// as in " =5". The range form needs lower case "range" at the start, and the next character is
// dropped whatever it is. In "range1,4" the 1 is lost, the low bound reads as 0, and the walk goes
// from 0 to 4.
const WalkCase kWalks[] = {
    // The list form.
    {L"180,360", {{0, 0, L"180"}, {1, 1, L"360"}}, 2},
    {L"a=5,b,c", {{0, 5, L"a"}, {1, 6, L"b"}, {2, 7, L"c"}}, 3},
    {L" Off , On ", {{0, 0, L"Off"}, {1, 1, L"On"}}, 2},
    {L"x=-2,y", {{0, -2, L"x"}, {1, -1, L"y"}}, 2},
    {L"a = 7 ,b", {{0, 7, L"a"}, {1, 8, L"b"}}, 2},
    {L"a,,b", {{0, 0, L"a"}, {1, 1, L""}, {2, 2, L"b"}}, 3},
    {L"a,", {{0, 0, L"a"}}, 2},
    {L",a", {{0, 0, L""}, {1, 1, L"a"}}, 1},
    {L",", {{0, 0, L""}}, 1},
    {L"", {}, 1},
    {L"   ", {{0, 0, L""}}, 1},
    {L"=5,b", {{0, 0, L"=5"}, {1, 1, L"b"}}, 2},
    {L" =5", {{0, 5, L""}}, 1},
    {L"a=1=2,b", {{0, 1, L"a"}, {1, 2, L"b"}}, 2},
    {L"a=1,b=1", {{0, 1, L"a"}, {1, 1, L"b"}}, 2},
    {L"a=,b", {{0, 0, L"a"}, {1, 1, L"b"}}, 2},
    {L"a=5x", {{0, 5, L"a"}}, 1},
    {L"\tx ", {{0, 0, L"\tx"}}, 1},
    {L"Range 1,4", {{0, 0, L"Range 1"}, {1, 1, L"4"}}, 2},
    {L"rang", {{0, 0, L"rang"}}, 1},
    // Values at the ends of the 32-bit range: clamped when given, wrapping
    // when counted on.
    {L"a=2147483647,b,c", {{0, 2147483647, L"a"}, {1, INT32_MIN, L"b"}, {2, INT32_MIN + 1, L"c"}}, 3},
    {L"a=99999999999,b=-99999999999", {{0, INT32_MAX, L"a"}, {1, INT32_MIN, L"b"}}, 2},
    // The range form.
    {L"range 1,4", {{0, 1, L"1"}, {1, 2, L"2"}, {2, 3, L"3"}, {3, 4, L"4"}}, 4},
    {L"range -2,2", {{0, -2, L"-2"}, {1, -1, L"-1"}, {2, 0, L"0"}, {3, 1, L"1"}, {4, 2, L"2"}}, 5},
    {L"range 4,1", {}, 4},
    {L"range1,4", {{0, 0, L"0"}, {1, 1, L"1"}, {2, 2, L"2"}, {3, 3, L"3"}, {4, 4, L"4"}}, 5},
    {L"ranged,b", {{0, 0, L"0"}}, 1},
    {L"range 3, 5", {{0, 3, L"3"}, {1, 4, L"4"}, {2, 5, L"5"}}, 3},
    {L"range_7,7", {{0, 7, L"7"}}, 1},
    {L"range 2147483645,2147483647",
     {{0, 2147483645, L"2147483645"}, {1, 2147483646, L"2147483646"}, {2, 2147483647, L"2147483647"}}, 3},
    {L"range -99999999999,-2147483647",
     {{0, INT32_MIN, L"-2147483648"}, {1, -2147483647, L"-2147483647"}}, 2},
    {L"range 2147483646,99999999999", {{0, 2147483646, L"2147483646"}, {1, 2147483647, L"2147483647"}}, 2},
    {L"range 2147483647,-2147483648", {}, INT32_MAX},  // 2^32 + 1 choices counted: saturates
};

class EnumListWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(EnumListWalk, WalksAndCounts) {
    const WalkCase& c = GetParam();
    CheckRecorder rec;
    EnumListCursor cursor(c.text);
    // The count is asked before the first Restart, so it has to come from the text and not from
    // the position.
    EXPECT_EQ(cursor.ChoiceCount(), c.count);
    EXPECT_EQ(Walk(cursor), c.choices);
    EXPECT_TRUE(cursor.IsDone());
    // None of these texts may report a check, not even the empty one or a range whose bounds are
    // reversed.
    EXPECT_TRUE(rec.reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, EnumListWalk, ::testing::ValuesIn(kWalks), WalkCaseName);

// Texts beyond ASCII read the same on every leg, whatever the width of
// wchar_t: white space and digits are those of the C locale (no Unicode space
// is skipped, no other digit counts), and a character beyond 16 bits after
// "range" is one separator, in one unit or in a surrogate pair.
const WalkCase kNonAsciiWalks[] = {
    {L"a=\uFF15,b", {{0, 0, L"a"}, {1, 1, L"b"}}, 2},         // FULLWIDTH DIGIT FIVE
    {L"a=\u0665", {{0, 0, L"a"}}, 1},                         // ARABIC-INDIC DIGIT FIVE
    {L"a=\U0001D7D3", {{0, 0, L"a"}}, 1},                     // MATHEMATICAL BOLD DIGIT FIVE
    {L"a=5\uFF15,b", {{0, 5, L"a"}, {1, 6, L"b"}}, 2},        // the digits end at the first other one
    {L"a=\u00A05", {{0, 0, L"a"}}, 1},                        // NO-BREAK SPACE
    {L"a=\u30005", {{0, 0, L"a"}}, 1},                        // IDEOGRAPHIC SPACE
    {L"a=\u20035,b", {{0, 0, L"a"}, {1, 1, L"b"}}, 2},        // EM SPACE
    {L"a=\u20285", {{0, 0, L"a"}}, 1},                        // LINE SEPARATOR
    {L"a=\u00855", {{0, 0, L"a"}}, 1},                        // NEXT LINE
    {L"a=-\u00A05", {{0, 0, L"a"}}, 1},
    {L"a= \t\n\v\f\r-5", {{0, -5, L"a"}}, 1},                   // the C locale's white space
    {L"\u00E9t\u00E9=3,\U0001F600",
     {{0, 3, L"\u00E9t\u00E9"}, {1, 4, L"\U0001F600"}}, 2},    // labels keep their characters
    {L"\u3000x\u3000", {{0, 0, L"\u3000x\u3000"}}, 1},          // only U+0020 is trimmed
    {L"range \u00A05,7",
     {{0, 0, L"0"}, {1, 1, L"1"}, {2, 2, L"2"}, {3, 3, L"3"}, {4, 4, L"4"}, {5, 5, L"5"}, {6, 6, L"6"},
      {7, 7, L"7"}}, 8},
    {L"range\u00A05,7", {{0, 5, L"5"}, {1, 6, L"6"}, {2, 7, L"7"}}, 3},
    {L"range\U0001F6005,7", {{0, 5, L"5"}, {1, 6, L"6"}, {2, 7, L"7"}}, 3},
    {L"range\U0001F600-1,0", {{0, -1, L"-1"}, {1, 0, L"0"}}, 2},
    {L"range 5,\uFF17", {}, 6},
    {L"range 1,3\uFF10", {{0, 1, L"1"}, {1, 2, L"2"}, {2, 3, L"3"}}, 3},
    {L"range 2,\u00A04", {}, 3},
};

class EnumListNonAscii : public ::testing::TestWithParam<WalkCase> {};

TEST_P(EnumListNonAscii, TextsReadAlikeOnEveryLeg) {
    const WalkCase& c = GetParam();
    CheckRecorder rec;
    EnumListCursor cursor(c.text);
    EXPECT_EQ(cursor.ChoiceCount(), c.count);
    EXPECT_EQ(Walk(cursor), c.choices);
    EXPECT_TRUE(rec.reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, EnumListNonAscii, ::testing::ValuesIn(kNonAsciiWalks), WalkCaseName);

// A character beyond 16 bits and nothing after it: no comma, as for "range ".
TEST(EnumListCursor, ACharacterBeyond16BitsAfterRangeAloneHasNoComma) {
    CheckRecorder rec;
    // Had only half of a surrogate pair been dropped, the other half would be left in the text.
    // With the whole character gone nothing is left, so both bounds read as 0.
    EnumListCursor bare(L"range\U0001F600");
    EXPECT_TRUE(rec.Only(se::check::kRangeComma));
    EXPECT_EQ(Walk(bare), (std::vector<Choice>{{0, 0, L"0"}}));
}

// Holds only a count, because several of these ranges are far too long to walk.
struct CountCase {
    std::wstring text;
    int32_t count;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

const CountCase kRangeEnds[] = {
    {L"range 0,2147483646", INT32_MAX},
    {L"range -1,2147483646", INT32_MAX},  // 2^31: saturates
    {L"range -2147483648,2147483647", INT32_MAX},
    {L"range 2147483647,2147483647", 1},
};

class EnumListRangeEnds : public ::testing::TestWithParam<CountCase> {};

// "range 0,2147483646" has exactly 2^31 - 1 choices and fits INT32_MAX without clamping. Starting
// at -1 adds one choice, and the answer stays the same.
TEST_P(EnumListRangeEnds, AreCounted) { EXPECT_EQ(EnumListCursor(GetParam().text).ChoiceCount(), GetParam().count); }

INSTANTIATE_TEST_SUITE_P(Texts, EnumListRangeEnds, ::testing::ValuesIn(kRangeEnds),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return SpelledName(info.param.text); });

TEST(EnumListCursor, TheFullRangeStartsAtItsLowBound) {
    // The full 32-bit range starts at its low bound without overflow.
    EnumListCursor full(L"range -2147483648,2147483647");
    full.Restart();
    EXPECT_EQ(Of(full.CurrentChoice()), Choice(0, INT32_MIN, L"-2147483648"));
    full.Advance();
    EXPECT_EQ(Of(full.CurrentChoice()), Choice(1, INT32_MIN + 1, L"-2147483647"));
    // In a range the index is the distance from the low bound, so the low bound plus 3 is found at
    // index 3.
    EXPECT_TRUE(full.SeekValue(INT32_MIN + 3));
    EXPECT_EQ(full.CurrentChoice().index, 3);
}

TEST(EnumListCursor, Seeks) {
    EnumListCursor angle(L"180,360");
    // A failed seek leaves the cursor done, but not unusable: the next seek starts afresh and can
    // succeed.
    EXPECT_FALSE(angle.SeekIndex(5));
    EXPECT_TRUE(angle.IsDone());
    EXPECT_TRUE(angle.SeekIndex(1));
    EXPECT_EQ(Of(angle.CurrentChoice()), Choice(1, 1, L"360"));
    angle.Advance();
    EXPECT_TRUE(angle.IsDone());
    // Refused as an index, although -1 is what a done cursor shows as its index.
    EXPECT_FALSE(angle.SeekIndex(-1));
    EXPECT_TRUE(angle.SeekIndex(0));
    EXPECT_EQ(Of(angle.CurrentChoice()), Choice(0, 0, L"180"));

    EnumListCursor duplicated(L"a=1,b=1");
    // With equal values the first choice wins, so b can be reached by index but not by its value.
    EXPECT_TRUE(duplicated.SeekValue(1));
    EXPECT_EQ(Of(duplicated.CurrentChoice()), Choice(0, 1, L"a"));

    // A successful seek continues the walk from the choice it found.
    EnumListCursor counted(L"a=5,b,c");
    EXPECT_TRUE(counted.SeekValue(6));
    EXPECT_EQ(Of(counted.CurrentChoice()), Choice(1, 6, L"b"));
    counted.Advance();
    EXPECT_EQ(Of(counted.CurrentChoice()), Choice(2, 7, L"c"));
    // The value 8 is what would follow c at 7. Counting on past the last choice must not make it
    // found.
    EXPECT_FALSE(counted.SeekValue(8));
    EXPECT_TRUE(counted.IsDone());

    // A seek starts over: a value before the current choice is found.
    for (const wchar_t* text : {L"a=5,b,c", L"range 5,7"}) {
        // Names the text in any failure below, since both forms run through the same lines.
        SCOPED_TRACE(testing::PrintToString(text));
        EnumListCursor back(text);
        EXPECT_TRUE(back.SeekIndex(2));
        EXPECT_TRUE(back.SeekValue(5));
        EXPECT_EQ(back.CurrentChoice().index, 0);
        EXPECT_TRUE(back.SeekValue(6));
        EXPECT_TRUE(back.SeekValue(6)) << "the current choice itself";
        EXPECT_EQ(back.CurrentChoice().index, 1);
    }

    EnumListCursor range(L"range -2,2");
    EXPECT_TRUE(range.SeekValue(1));
    // The index is 1 - (-2) = 3.
    EXPECT_EQ(Of(range.CurrentChoice()), Choice(3, 1, L"1"));
    EXPECT_TRUE(range.SeekIndex(0));
    EXPECT_EQ(Of(range.CurrentChoice()), Choice(0, -2, L"-2"));
    EXPECT_FALSE(range.SeekValue(3));
    EXPECT_TRUE(range.IsDone());
}

TEST(EnumListCursor, LifecycleAndCopies) {
    // Done until the first Restart or seek; Advance keeps a done cursor done.
    for (const wchar_t* text : {L"180,360", L"range 1,4"}) {
        EnumListCursor fresh(text);
        EXPECT_TRUE(fresh.IsDone()) << text;
        fresh.Advance();
        EXPECT_TRUE(fresh.IsDone()) << text;
        // The count is right although the cursor is done and was never restarted.
        EXPECT_EQ(fresh.ChoiceCount(), std::wstring(text) == L"180,360" ? 2 : 4);
    }

    // Once done, the counted value moves on; in the range form the label
    // follows it. At the top of the 32-bit range the count wraps. (Reading a
    // done record fails the check; the record is still the done one.)
    CheckRecorder rec;
    EnumListCursor range(L"range 1,2");
    EXPECT_TRUE(range.SeekIndex(1));
    range.Advance();
    // The range ended at 2, so the step past it leaves value 3 and label "3" under index -1. Each
    // further Advance adds one more.
    EXPECT_EQ(Of(range.CurrentChoice()), Choice(-1, 3, L"3"));
    range.Advance();
    EXPECT_EQ(Of(range.CurrentChoice()), Choice(-1, 4, L"4"));
    EnumListCursor top(L"range 2147483647,2147483647");
    top.Restart();
    EXPECT_EQ(Of(top.CurrentChoice()), Choice(0, INT32_MAX, L"2147483647"));
    top.Advance();
    EXPECT_EQ(Of(top.CurrentChoice()), Choice(-1, INT32_MIN, L"-2147483648"));
    EnumListCursor list(L"a=2147483647");
    list.Restart();
    list.Advance();
    // The value wraps as in the range form, but a list keeps the label of its last choice, because
    // there is no number to spell out.
    EXPECT_EQ(Of(list.CurrentChoice()), Choice(-1, INT32_MIN, L"a"));
    // One report for each read of a done record: two from range, one from top and one from list.
    // The read of top before its Advance is of a real choice and adds none.
    EXPECT_EQ(rec.reports().size(), 4u);

    // A copy carries the text and the position, and walks on by itself.
    EnumListCursor original(L"a,b,c");
    original.Restart();
    EnumListCursor copy(original);
    // Moving the copy must leave the original on its first choice, so the position cannot be
    // shared between them.
    copy.Advance();
    EXPECT_EQ(Of(copy.CurrentChoice()), Choice(1, 1, L"b"));
    EXPECT_EQ(Of(original.CurrentChoice()), Choice(0, 0, L"a"));
    EXPECT_EQ(copy.ChoiceCount(), 3);
    EXPECT_EQ(Of(copy.CurrentChoice()), Choice(1, 1, L"b"));  // counting does not move it
}

// The field valueOrFirst is v itself when the text has that value, otherwise the value of the
// first choice, or 0 when there are no choices.
struct ClassLevelCase {
    std::wstring text;
    int32_t v;
    int32_t valueOrFirst;
    bool contains;
};
void PrintTo(const ClassLevelCase& c, std::ostream* os) { *os << testing::PrintToString(c.text) << " " << c.v; }

// An answer of 0 can mean two things: for "180,360" it is the value of the first choice, and for
// "range 4,1" there is no choice at all. In "=5,b" the 5 is part of the label, so the values are 0
// and 1 and a search for 5 falls back to 0.
const ClassLevelCase kClassLevel[] = {
    {L"180,360", 1, 1, true},
    {L"180,360", 7, 0, false},
    {L"range 3,5", 9, 3, false},
    {L"", 9, 0, false},
    {L"range 4,1", 2, 0, false},
    {L"a=5,b,c", 6, 6, true},
    {L"a=5,b,c", 0, 5, false},
    {L"range 1,4", 4, 4, true},
    {L"range 1,4", 5, 1, false},
    {L"=5,b", 5, 0, false},
};

class EnumListClassLevel : public ::testing::TestWithParam<ClassLevelCase> {};

TEST_P(EnumListClassLevel, ValueOrFirstAndContainsValue) {
    const ClassLevelCase& c = GetParam();
    EXPECT_EQ(EnumListCursor::ValueOrFirst(c.text, c.v), c.valueOrFirst);
    EXPECT_EQ(EnumListCursor::ContainsValue(c.text, c.v), c.contains);
}

INSTANTIATE_TEST_SUITE_P(Texts, EnumListClassLevel, ::testing::ValuesIn(kClassLevel),
                         [](const ::testing::TestParamInfo<ClassLevelCase>& info) {
                             // The value is part of the name because texts such as "a=5,b,c" occur
                             // more than once, and GoogleTest refuses duplicate names.
                             return SpelledName(info.param.text) + "_value_" + SpelledName(std::to_string(info.param.v));
                         });

struct ParseCase {
    std::wstring text;
    int radix;
    int32_t value;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << testing::PrintToString(c.text) << " radix " << c.radix; }

// Reading skips white space, takes one sign, and stops at the first character that is no digit of
// the radix, so "19" in radix 8 gives 1. Radix 0 goes by the prefix: "0x1A" is 26 and "017" is 8 +
// 7 = 15. In radix 36, "Zz" is 35 * 36 + 35 = 1295. Results outside 32 bits are clamped to the
// nearer end. A text with no digits gives 0, and so does a radix of 1, 37 or -2.
const ParseCase kParses[] = {
    {L"42", 10, 42},
    {L"  -17abc", 10, -17},
    {L"+8=9", 10, 8},
    {L"x1", 10, 0},
    {L"", 10, 0},
    {L"ff", 16, 255},
    {L"2147483647", 10, INT32_MAX},
    {L"2147483648", 10, INT32_MAX},
    {L"-2147483648", 10, INT32_MIN},
    {L"-2147483649", 10, INT32_MIN},
    {L"99999999999999999999999", 10, INT32_MAX},
    {L"-99999999999999999999999", 10, INT32_MIN},
    {L"\t\n\v\f\r 12", 10, 12},
    {L"\u00A012", 10, 0},
    {L"\u200012", 10, 0},
    {L"\uFF11\uFF12", 10, 0},
    {L"1\uFF12", 10, 1},
    {L"- 5", 10, 0},
    {L"+-5", 10, 0},
    {L"0x1A", 0, 26},
    {L"0X1a", 16, 26},
    {L"0x1A", 10, 0},
    {L"0xg", 16, 0},
    {L"0x", 0, 0},
    {L"017", 0, 15},
    {L"-0x80000000", 0, INT32_MIN},
    {L"Zz", 36, 1295},
    {L"1012", 2, 5},
    {L"19", 8, 1},
    {L"5", 1, 0},
    {L"5", 37, 0},
    {L"5", -2, 0},
};

class EnumListParseInteger : public ::testing::TestWithParam<ParseCase> {};

TEST_P(EnumListParseInteger, ReadsTheValue) {
    EXPECT_EQ(EnumListCursor::ParseInteger(GetParam().text, GetParam().radix), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, EnumListParseInteger, ::testing::ValuesIn(kParses),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             // The radix keeps names apart where the same text is read in several
                             // radices, as "0x1A" and "5" are.
                             return SpelledName(info.param.text) + "_radix_" + SpelledName(std::to_string(info.param.radix));
                         });

TEST(EnumListCursor, Checks) {
    {
        CheckRecorder rec;
        EnumListCursor fresh(L"180,360");
        // Reading a done cursor reports the check and still returns a record, with index -1, so a
        // caller that goes on has something to test.
        EXPECT_EQ(fresh.CurrentChoice().index, -1);
        EXPECT_TRUE(rec.Only(se::check::kChoiceNotDone));
    }
    {
        CheckRecorder rec;
        EnumListCursor single(L"a");
        // The walk is made only to bring the cursor to its end. It reports nothing, since it tests
        // IsDone before each read, so the report that follows comes from the extra read alone.
        Walk(single);
        EXPECT_TRUE(rec.reports().empty());
        EXPECT_EQ(single.CurrentChoice().index, -1);
        EXPECT_TRUE(rec.Only(se::check::kChoiceNotDone));
    }
}

// A range without a comma: the high bound is the low bound.
struct NoCommaCase {
    std::wstring text;
    std::vector<Choice> choices;
};
void PrintTo(const NoCommaCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

const NoCommaCase kNoCommas[] = {
    {L"range 5", {{0, 5, L"5"}}},
    {L"range ", {{0, 0, L"0"}}},
};

class EnumListRangeWithoutAComma : public ::testing::TestWithParam<NoCommaCase> {};

TEST_P(EnumListRangeWithoutAComma, IsReportedAndHasOneChoice) {
    const NoCommaCase& c = GetParam();
    CheckRecorder rec;
    EnumListCursor cursor(c.text);
    // The report is already there before any other call, so the constructor makes it while it
    // reads the bounds.
    EXPECT_TRUE(rec.Only(se::check::kRangeComma));
    EXPECT_EQ(cursor.ChoiceCount(), 1);
    EXPECT_EQ(Walk(cursor), c.choices);
    // Counting and walking must not report the missing comma again, so the total is still one.
    EXPECT_EQ(rec.reports().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Texts, EnumListRangeWithoutAComma, ::testing::ValuesIn(kNoCommas),
                         [](const ::testing::TestParamInfo<NoCommaCase>& info) { return SpelledName(info.param.text); });

// With nothing at all after "range" there is no separator to drop, and the text is refused with an
// exception. One more character, as in "range ", is enough to be read as a range with both bounds
// 0 and a reported comma. One letter fewer, "rang", is an ordinary list. The static lookups throw
// for the same text, so their callers have to expect it too.
TEST(EnumListCursor, ExactlyRangeThrows) {
    EXPECT_THROW(EnumListCursor(L"range"), std::out_of_range);
    EXPECT_THROW(EnumListCursor::ValueOrFirst(L"range", 0), std::out_of_range);
    EXPECT_THROW(EnumListCursor::ContainsValue(L"range", 0), std::out_of_range);
    EXPECT_NO_THROW(EnumListCursor(L"rang"));
}

}  // namespace
