// The reader of run --csv input (tools/toolkit/csv_input): the splitter
// reuses its fields from line to line, and a line holds only its own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/toolkit/csv_input.h"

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

}  // namespace
