// The numbers of the commands end to end: the options that take seconds, a
// frequency or a seed refuse what is not a plain decimal number (a space
// before or inside it, hexadecimal, a sign), each with exit code 2 and one
// line naming the option and the text; and the numbers the process command
// prints stay in columns of their own when one fills its column.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sem_host_run.h"

namespace {

using semtool_test::FixtureFile;
using semtool_test::Lines;
using semtool_test::ModuleFile;
using semtool_test::SemHost;
using semtool_test::ToolRun;

struct RefusedCase {
    const char* name;  // the case's name in the test list
    std::vector<std::string> args;  // after the command and its file
    const char* command;
    const char* option;  // what the one line on stderr says of the option
    const char* text;    // the text it quotes
};

std::string CaseName(const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; }
// The case as the test list shows it: the command and its options.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.command;
    for (const std::string& arg : c.args) *os << " '" << arg << "'";
}

class NumberOptions : public testing::TestWithParam<RefusedCase> {};

TEST_P(NumberOptions, AreRefusedNamingTheOptionAndTheText) {
    const RefusedCase& c = GetParam();
    const std::string file = std::string(c.command) == "process" ? FixtureFile("fx_gain") : ModuleFile();
    std::vector<std::string> args{c.command, file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = SemHost(args);
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind(std::string("sem-host: ") + c.command + ": ", 0), 0u) << run.err;
    EXPECT_NE(lines[0].find(c.option), std::string::npos) << "'" << c.option << "' in\n" << run.err;
    const std::string quoted = std::string(", not '") + c.text + "'";
    EXPECT_NE(lines[0].find(quoted), std::string::npos) << "\"" << quoted << "\" in\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NumberOptions,
    testing::Values(
        RefusedCase{"FrequencyAfterASpace", {"--signal", "sine: 440"}, "process", "--signal sine:FREQ takes", " 440"},
        RefusedCase{"FrequencyInHex", {"--signal", "sine:0x10"}, "process", "--signal sine:FREQ takes", "0x10"},
        RefusedCase{"SecondsAfterASpace", {"--seconds", " 1"}, "process", "--seconds takes", " 1"},
        RefusedCase{"SecondsInHex", {"--seconds", "0x10"}, "process", "--seconds takes", "0x10"},
        RefusedCase{"ValidateTimeoutAfterASpace", {"--timeout", " 5"}, "validate", "--timeout needs", " 5"},
        RefusedCase{"SeedNegativeAfterASpace", {"--seed", " -5"}, "validate", "--seed needs", " -5"},
        RefusedCase{"SeedNegative", {"--seed", "-1"}, "validate", "--seed needs", "-1"}),
    CaseName);

// Half the rate is stated as it is: at --rate 1 it is 0.5 Hz, which the
// frequency 1 exceeds and 0.5 does not.
TEST(ProcessSignal, HalfTheRateIsStatedExactlyAtSmallRates) {
    const ToolRun over = SemHost({"process", FixtureFile("fx_gain"), "--rate", "1", "--signal", "sine:1"});
    EXPECT_EQ(over.code, 2) << over.err;
    EXPECT_NE(over.err.find("up to half the rate (0.5 Hz at --rate 1), not '1'"), std::string::npos) << over.err;
    const ToolRun half = SemHost({"process", FixtureFile("fx_gain"), "--rate", "1", "--signal", "sine:0.5"});
    EXPECT_EQ(half.code, 0) << half.err;
}

// A gain of 1e-13 gives a peak and an RMS of 13 characters, more than
// their columns hold: the row still reads as its eight cells.
TEST(ProcessSummary, ANumberThatFillsItsColumnStaysApartFromTheNext) {
    const ToolRun run = SemHost({"process", FixtureFile("fx_gain"), "--set", "Gain=1e-13"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[lines.size() - 2].rfind("pin  name  peak", 0), 0u) << run.out;
    std::istringstream row(lines.back());
    std::vector<std::string> cells;
    for (std::string cell; row >> cell;) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 8u) << lines.back();
    EXPECT_EQ(cells[1], "Out");
    for (const size_t level : {2u, 3u}) {
        EXPECT_GE(cells[level].size(), 12u) << cells[level];  // the case fills the column
        size_t read = 0;
        EXPECT_GT(std::stod(cells[level], &read), 0.0);
        EXPECT_EQ(read, cells[level].size()) << cells[level];
    }
}

}  // namespace
