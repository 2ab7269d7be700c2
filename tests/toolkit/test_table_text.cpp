// A cell of the plain-text tables (tools/toolkit/table_text.h): padded to its
// column, and apart from the next one even when it fills its column or more.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tools/toolkit/table_text.h"

namespace {

struct CellCase {
    const char* name;
    const char* text;
    size_t width;
    const char* padded;
};

// The case as the test list shows it: the text and the column's width.
void PrintTo(const CellCase& c, std::ostream* os) { *os << "'" << c.text << "' in " << c.width; }

class TableCell : public testing::TestWithParam<CellCase> {};

TEST_P(TableCell, KeepsAtLeastOneSpaceToTheNextColumn) {
    EXPECT_EQ(toolkit::Padded(GetParam().text, GetParam().width), GetParam().padded);
}

INSTANTIATE_TEST_SUITE_P(Cells, TableCell,
                         testing::Values(CellCase{"Shorter", "ab", 5, "ab   "}, CellCase{"Empty", "", 3, "   "},
                                         CellCase{"OneShort", "abcd", 5, "abcd "},
                                         CellCase{"FillsItsColumn", "abcde", 5, "abcde "},
                                         CellCase{"Longer", "1.2053867e-13", 12, "1.2053867e-13 "}),
                         [](const testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

}  // namespace
