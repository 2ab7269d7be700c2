// sem-host's parts at the edges their own faults would move: the JSON
// writer's escapes and the numbers JSON has none for, the CSV splitter's
// reused fields, a choice named by its value (not its place in the list),
// --csv notifying only the columns a row changes, --timeout 0 (no limit)
// taken as an answer, not refused, and the trace of a wide text the host
// handed, refused when it is not UTF-16.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/sem_host_run.h"
#include "tools/toolkit/csv_input.h"
#include "tools/toolkit/json_writer.h"
#include "tools/toolkit/pin_table.h"
#include "tools/toolkit/pin_values.h"
#include "tools/toolkit/trace.h"

namespace {

TEST(SemHostParts, JsonStringsEscapeEveryCharacterJsonReserves) {
    struct Case {
        std::string text, quoted;
    };
    const Case cases[] = {
        {"a\\b", "\"a\\\\b\""},       {"say \"hi\"", "\"say \\\"hi\\\"\""}, {"\\", "\"\\\\\""},
        {"1\n2\r3\t", "\"1\\n2\\r3\\t\""}, {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
    };
    for (const Case& c : cases) EXPECT_EQ(toolkit::JsonQuoted(c.text), c.quoted) << c.text;
}

TEST(SemHostParts, JsonFloatsWithoutANumberAreStrings) {
    struct Case {
        float v;
        const char* text;
    };
    const Case cases[] = {{NAN, "\"nan\""},        {std::copysign(NAN, -1.0f), "\"-nan\""},
                          {INFINITY, "\"inf\""},    {-INFINITY, "\"-inf\""},
                          {1.5f, "1.5"},            {-2.0f, "-2"}};
    for (const Case& c : cases) {
        std::string out;
        toolkit::JsonWriter(out, toolkit::JsonWriter::Layout::Compact).Float(c.v);
        EXPECT_EQ(out, c.text);
    }
}

TEST(SemHostParts, ASplitLineHoldsOnlyItsOwnFields) {
    std::vector<std::string> fields;
    std::string error;
    const std::vector<std::pair<std::string, std::vector<std::string>>> lines = {
        {"longer,second,third", {"longer", "second", "third"}},
        {"a,\"b\"", {"a", "b"}},
        {"\"quoted, long\",x,y", {"quoted, long", "x", "y"}},
        {",", {"", ""}},
    };
    for (const auto& [line, want] : lines) {
        ASSERT_TRUE(toolkit::SplitCsvLine(line, &fields, &error)) << line << ": " << error;
        EXPECT_EQ(fields, want) << line;
    }
}

// A choice pin whose values are not the list's positions.
toolkit::PinInfo ChoicePin() {
    toolkit::PinInfo pin;
    pin.raw.datatype = DT_CHOICE;
    pin.raw.direction = DR_IN;
    pin.has_name = true;
    pin.name = "Mode";
    pin.has_value_text = true;
    pin.value_text = "low=10,high=20";
    pin.list.choices = {toolkit::Choice{0, 10, "low"}, toolkit::Choice{1, 20, "high"}};
    return pin;
}

TEST(SemHostParts, AChoiceIsNamedByItsValueOrLabelNeverByItsPlace) {
    const toolkit::PinInfo pin = ChoicePin();
    for (const auto& [text, cell] : std::vector<std::pair<std::string, uint32_t>>{{"20", 20}, {"high", 20}, {"10", 10}}) {
        uint32_t got = 0;
        std::string error;
        EXPECT_TRUE(toolkit::ParsePinValue(pin, text, &got, &error)) << text << ": " << error;
        EXPECT_EQ(got, cell) << text;
    }
    for (const char* text : {"0", "1"}) {
        uint32_t got = 0;
        std::string error;
        EXPECT_FALSE(toolkit::ParsePinValue(pin, text, &got, &error)) << text << " is a place, not a value";
    }
    EXPECT_NE(toolkit::CellTextWithLabel(pin, 20).find("high"), std::string::npos);
    EXPECT_EQ(toolkit::CellTextWithLabel(pin, 1).find("high"), std::string::npos);
}

// Each row notifies the columns whose value it changes, and no other.
TEST(SemHostParts, CsvNotifiesOnlyTheColumnsARowChanges) {
    const std::string trace_file = semtool_test::ScratchFile("csv-trace.jsonl");
    const semtool_test::ToolRun run =
        semtool_test::SemHost({"run", semtool_test::ModuleFile(), "--csv", "--trace=" + trace_file}, "X,Y\n3,4\n3,5\n3,5\n");
    const std::string trace = semtool_test::ReadFile(trace_file);
    std::remove(trace_file.c_str());
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<long long> notified;
    for (const std::string& line : semtool_test::Lines(trace)) {
        const semtool_test::Json call = semtool_test::ParseJson(line);
        if (call["phase"].text == "call" && call["name"].text == "GUIOP_PIN_CHANGED") notified.push_back(call["index"].Int());
    }
    EXPECT_EQ(notified, (std::vector<long long>{1, 2, 2}));  // X and Y, then Y, then nothing
}

// --timeout takes 0 (no limit) and fractions; not a negative or non-number.
TEST(SemHostParts, TimeoutTakesZeroForNoLimit) {
    struct Case {
        const char* timeout;
        int code;
    };
    for (const Case& c : {Case{"0", 0}, Case{"0.5", 0}, Case{"60", 0}, Case{"-1", 2}, Case{"nan", 2}}) {
        const semtool_test::ToolRun run =
            semtool_test::SemHost({"run", semtool_test::ModuleFile(), "--set", "X=3", "--timeout", c.timeout});
        EXPECT_EQ(run.code, c.code) << "--timeout " << c.timeout << ": " << run.err;
    }
}

// The trace's "read" of a GH_PIN_READ_WIDE_TEXT: the text as UTF-8, or,
// for one that is not UTF-16, null and the reason.
struct WideRead {
    const char* name;
    std::u16string handed;
    const char* json;  // the end of the line
};

void PrintTo(const WideRead& c, std::ostream* os) { *os << c.name; }

class SemHostTraceWideRead : public testing::TestWithParam<WideRead> {};

TEST_P(SemHostTraceWideRead, IsTheTextOrRefused) {
    const WideRead& c = GetParam();
    standin::Call call;
    call.direction = standin::Direction::ModuleToHost;
    call.half = standin::Half::Gui;
    call.entry = standin::Entry::Callback;
    call.returned = true;
    call.handed = standin::Handed::WideText;
    call.handed_text = c.handed.data();
    call.handed_length = c.handed.size();
    toolkit::TraceAddresses addresses(toolkit::TraceAddressForm::Names);
    std::string line;
    toolkit::AppendTraceLine(call, addresses, line);
    const std::string end = std::string(c.json) + "}\n";
    ASSERT_GE(line.size(), end.size()) << line;
    EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
}

INSTANTIATE_TEST_SUITE_P(
    SemHostParts, SemHostTraceWideRead,
    testing::Values(WideRead{"empty", u"", R"(,"read":"")"},
                    WideRead{"non_bmp", u"x\u00e9\U0001F3B5", R"(,"read":"x\u00e9\ud83c\udfb5")"},
                    WideRead{"lone_surrogate", std::u16string{u'a', char16_t(0xD800)},
                             R"(,"read":null,"readRefused":"not valid UTF-16: unit 1 (0xd800) is a lone surrogate")"}),
    [](const testing::TestParamInfo<WideRead>& info) { return std::string(info.param.name); });

}  // namespace
