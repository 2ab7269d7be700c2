// `sem-host validate`'s options at their edges: one file, at least one round
// and one second, --skip and --only naming rules, --junit naming a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(ValidateOptions, EdgesAreTakenOrRefusedByName) {
    struct Case {
        std::vector<std::string> args;
        const char* refusal;  // a part of the message; "" when taken
    };
    const Case cases[] = {
        {{"m.sem"}, ""},
        {{}, "no module file given"},
        {{"a.sem", "b.sem"}, "one module file at a time"},
        {{"m.sem", "--rounds", "1"}, ""},
        {{"m.sem", "--rounds", "0"}, "--rounds needs at least 1"},
        {{"m.sem", "--timeout", "1"}, ""},
        {{"m.sem", "--timeout", "0"}, "--timeout needs at least 1 second"},
        {{"m.sem", "--skip", "load.module=known"}, "the load rules that every other rule needs cannot be skipped"},
        {{"m.sem", "--skip", "load.imports=known"}, ""},
        {{"m.sem", "--skip", "load.module="}, "--skip needs ID=REASON"},
        {{"m.sem", "--skip", "no.such-rule=why"}, "--skip names no rule"},
        {{"m.sem", "--only", "gui.*"}, ""},
        {{"m.sem", "--only", "zz*"}, "matches no rule"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        Options o;
        const std::string refusal = Refusal(c.args, &o);
        if (*c.refusal == '\0') {
            EXPECT_EQ(refusal, "") << line;
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << line << ": " << refusal;
        }
    }
    Options o;
    ASSERT_EQ(Refusal({"m.sem", "--rounds", "1", "--timeout", "1"}, &o), "");
    EXPECT_EQ(o.rounds, 1);
    EXPECT_EQ(o.timeout_s, 1);
}

}  // namespace
