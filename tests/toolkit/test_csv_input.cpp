// The reader of run --csv input (tools/toolkit/csv_input): the splitter
// reuses its fields from line to line, and a line holds only its own; the
// rows are read the same whatever pieces the input comes in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "se_sdk2/se_abi.h"
#include "tests/support/case_name.h"
#include "tools/toolkit/csv_input.h"
#include "tools/toolkit/failure.h"

namespace {

// One field list for every line, as the reader keeps it: a longer line
// first, then shorter ones (a sequence, not a table of cases).
TEST(CsvInput, ASplitLineHoldsOnlyItsOwnFields) {
    toolkit::CsvFields fields;
    std::string error;
    const std::vector<std::pair<std::string, std::vector<std::string>>> lines = {
        {"longer,second,third", {"longer", "second", "third"}},
        {"a,\"b\"", {"a", "b"}},
        {"\"quoted, long\",x,y", {"quoted, long", "x", "y"}},
        {",", {"", ""}},
    };
    for (const auto& [line, want] : lines) {
        ASSERT_TRUE(toolkit::SplitCsvLine(line, &fields, &error)) << line << ": " << error;
        EXPECT_EQ(std::vector<std::string>(fields.views.begin(), fields.views.end()), want) << line;
    }
}

// The input in pieces of at most `piece` bytes.
struct Pieces {
    std::string text;
    size_t piece;
    size_t at = 0;
};
size_t ReadPieces(void* source, char* buffer, size_t size) {
    Pieces& p = *static_cast<Pieces*>(source);
    const size_t n = std::min({size, p.piece, p.text.size() - p.at});
    std::memcpy(buffer, p.text.data() + p.at, n);
    p.at += n;
    return n;
}

toolkit::PinTable Table() {
    toolkit::PinTable table;
    const char* names[] = {"X", "Y", "Mode"};
    for (int32_t i = 0; i < 3; ++i) {
        toolkit::PinInfo pin;
        pin.index = i;
        pin.raw.direction = DR_IN;
        pin.raw.datatype = i < 2 ? DT_REAL : DT_CHOICE;
        pin.has_name = true;
        pin.name = names[i];
        if (i == 2) {
            pin.has_value_text = true;
            pin.value_text = "low=10,high=20";
            pin.list.choices = {toolkit::Choice{0, 10, "low"}, toolkit::Choice{1, 20, "high"}};
        }
        table.pins.push_back(pin);
    }
    return table;
}

uint32_t Bits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// A row as read: its line and its cells.
struct Row {
    uint64_t line;
    std::vector<uint32_t> cells;
    bool operator==(const Row& o) const { return line == o.line && cells == o.cells; }
};

struct PieceCase {
    const char* name;
    size_t piece;
};
void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }
const PieceCase kPieceCases[] = {{"one byte at a time", 1}, {"seven bytes at a time", 7}, {"whole reads", 1 << 20}};

class TheRows : public ::testing::TestWithParam<PieceCase> {};

// Plain rows and rows that need the whole rules (quotes, spaces, a tab, a
// sign, a label, a carriage return, a blank line) among them, repeated so
// that lines also cross the reader's own reads of 64 KiB: the same cells
// and line numbers in any pieces, and the first bad row named by its line.
TEST_P(TheRows, AreReadTheSameInAnyPieces) {
    const std::vector<std::pair<std::string, std::vector<uint32_t>>> kinds = {
        {"1.5,-2,10", {Bits(1.5f), Bits(-2.0f), 10}},
        {"\"3\", 4 ,high", {Bits(3.0f), Bits(4.0f), 20}},
        {"+5,\t6,20\r", {Bits(5.0f), Bits(6.0f), 20}},
        {"", {}},
        {"1e3,0.25,low", {Bits(1000.0f), Bits(0.25f), 10}},
    };
    Pieces input{"X,Y,Mode\n", GetParam().piece};
    std::vector<Row> want;
    uint64_t line = 1;
    for (int round = 0; round < 6000; ++round)
        for (const auto& [text, cells] : kinds) {
            input.text += text + "\n";
            ++line;
            if (!cells.empty()) want.push_back(Row{line, cells});
        }
    input.text += "7,8\n";  // a value short
    const toolkit::PinTable table = Table();
    toolkit::CsvInput csv(table, &ReadPieces, &input);
    ASSERT_EQ(csv.ReadHeader().size(), 3u);
    std::vector<Row> got;
    std::vector<uint32_t> cells;
    try {
        while (csv.NextRow(&cells)) got.push_back(Row{csv.line_number(), cells});
        ADD_FAILURE() << "the short row was taken";
    } catch (const toolkit::Failure& f) {
        EXPECT_EQ(f.message, "stdin line " + std::to_string(line + 1) + " (row " + std::to_string(want.size() + 1) +
                                 "): 2 values, but the header names 3 pins");
    }
    ASSERT_EQ(got.size(), want.size());
    const auto differ = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(differ.first == got.end()) << "row " << (differ.first - got.begin() + 1) << ", line "
                                           << differ.first->line << ", differs";
}

INSTANTIATE_TEST_SUITE_P(Pieces, TheRows, ::testing::ValuesIn(kPieceCases), CaseNamed());

}  // namespace
