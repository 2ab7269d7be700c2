// `sem-host validate`'s options at their edges: one file, at least one round
// and one second, --skip and --only naming rules, --junit naming a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tools/sem-host/validate_options.h"
#include "tools/toolkit/failure.h"

namespace {

using validator::Options;
using validator::ParseOptions;

// The UsageError's message, or "" when the options are taken.
std::string Refusal(const std::vector<std::string>& args, Options* o) {
    try {
        EXPECT_TRUE(ParseOptions(args, o));
    } catch (const toolkit::Failure& f) {
        EXPECT_EQ(f.code, 2) << f.message;
        return f.message.empty() ? "(empty message)" : f.message;
    }
    return "";
}

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    const char* refusal;  // a part of the message; "" when taken
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

const OptionCase kOptions[] = {
    {"a file", {"m.sem"}, ""},
    {"no file", {}, "no module file given"},
    {"two files", {"a.sem", "b.sem"}, "one module file at a time"},
    {"one round", {"m.sem", "--rounds", "1"}, ""},
    {"no rounds", {"m.sem", "--rounds", "0"}, "--rounds needs at least 1"},
    {"a timeout of a second", {"m.sem", "--timeout", "1"}, ""},
    {"a timeout of 0", {"m.sem", "--timeout", "0"}, "--timeout needs at least 1 second"},
    {"a skip with its reason", {"m.sem", "--skip", "load.imports=known"}, ""},
    {"a skip of a load rule every rule needs", {"m.sem", "--skip", "load.module=known"},
     "the load rules that every other rule needs cannot be skipped"},
    {"a skip without a reason", {"m.sem", "--skip", "load.module="}, "--skip needs ID=REASON"},
    {"a skip of no rule", {"m.sem", "--skip", "no.such-rule=why"}, "--skip names no rule"},
    {"only a group", {"m.sem", "--only", "gui.*"}, ""},
    {"only what matches no rule", {"m.sem", "--only", "zz*"}, "matches no rule"},
};

class ValidateOptionEdges : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ValidateOptionEdges, AreTakenOrRefusedByName) {
    const OptionCase& c = GetParam();
    Options o;
    const std::string refusal = Refusal(c.args, &o);
    if (*c.refusal == '\0') {
        EXPECT_EQ(refusal, "");
    } else {
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidateOptionEdges, ::testing::ValuesIn(kOptions), CaseNamed());

TEST(ValidateOptions, TheEdgesTakenAreTheValues) {
    Options o;
    ASSERT_EQ(Refusal({"m.sem", "--rounds", "1", "--timeout", "1"}, &o), "");
    EXPECT_EQ(o.rounds, 1);
    EXPECT_EQ(o.timeout_s, 1);
}

}  // namespace
