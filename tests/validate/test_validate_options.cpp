// `sem-host validate`'s options at their edges: one file (or, read with the
// collection, several, -j, --shard), at least one round and one second,
// --skip and --only naming rules, --junit naming a file, --rates and
// --blocks in their ranges.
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

namespace {

using validator::Collection;

// The options of several modules and of the host's own rates and blocks,
// read with the collection as sem-host validate reads them.
std::string CollectionRefusal(const std::vector<std::string>& args, Options* o, Collection* c) {
    try {
        EXPECT_TRUE(ParseOptions(args, o, c));
    } catch (const toolkit::Failure& f) {
        EXPECT_EQ(f.code, 2) << f.message;
        return f.message.empty() ? "(empty message)" : f.message;
    }
    return "";
}

// `value` `n` times, comma-separated.
std::string Listed(const std::string& value, int n) {
    std::string list = value;
    for (int k = 1; k < n; ++k) list += "," + value;
    return list;
}

const OptionCase kCollectionOptions[] = {
    {"two files", {"a.sem", "b.sem"}, ""},
    {"no file", {}, "no module file given"},
    {"one at a time", {"a.sem", "b.sem", "-j", "1"}, ""},
    {"none at a time", {"a.sem", "-j", "0"}, "-j takes 1 to 1024 modules at once, not '0'"},
    {"jobs not a number", {"a.sem", "--jobs", "many"}, "-j takes 1 to 1024 modules at once, not 'many'"},
    {"the last shard", {"a.sem", "--shard", "2/3"}, ""},
    {"a shard past the last", {"a.sem", "--shard", "3/3"}, "--shard takes I/N, shard I of N with 0 <= I < N"},
    {"no shards", {"a.sem", "--shard", "0/0"}, "not '0/0'"},
    {"a shard without its count", {"a.sem", "--shard", "1"}, "not '1'"},
    {"a shard that is no number", {"a.sem", "--shard", "a/b"}, "not 'a/b'"},
    {"a negative shard", {"a.sem", "--shard", "-1/2"}, "not '-1/2'"},
    {"two files in-process", {"a.sem", "b.sem", "--in-process"}, "--in-process validates one module file at a time"},
    {"the host's rates", {"a.sem", "--rates", "44100,96000"}, ""},
    {"the highest rate", {"a.sem", "--rates", "768000"}, ""},
    {"a rate above the highest", {"a.sem", "--rates", "44100,768001"}, "--rates takes a comma-separated list of "
                                                                       "sample rates (Hz), each from 1 to 768000, not '768001'"},
    {"a rate of 0", {"a.sem", "--rates", "0"}, "not '0'"},
    {"a rate with a fraction", {"a.sem", "--rates", "44100.5"}, "not '44100.5'"},
    {"an empty rate", {"a.sem", "--rates", "44100,,48000"}, "not ''"},
    {"the host's blocks", {"a.sem", "--blocks", "480,32,1"}, ""},
    {"the largest block", {"a.sem", "--blocks", "65536"}, ""},
    {"a block above the largest", {"a.sem", "--blocks", "65537"}, "--blocks takes a comma-separated list of block "
                                                                  "sizes (samples), each from 1 to 65536, not '65537'"},
    {"a block of 0", {"a.sem", "--blocks", "32,0"}, "not '0'"},
    {"64 blocks", {"a.sem", "--blocks", Listed("32", 64)}, ""},
    {"65 blocks", {"a.sem", "--blocks", Listed("32", 65)}, "--blocks takes at most 64 values, not 65"},
};

class ValidateCollectionOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ValidateCollectionOptions, AreTakenOrRefusedByName) {
    const OptionCase& c = GetParam();
    Options o;
    Collection collection;
    const std::string refusal = CollectionRefusal(c.args, &o, &collection);
    if (*c.refusal == '\0') {
        EXPECT_EQ(refusal, "");
    } else {
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidateCollectionOptions, ::testing::ValuesIn(kCollectionOptions), CaseNamed());

TEST(ValidateOptions, TheRatesBlocksAndShardTakenAreTheValues) {
    Options o;
    Collection c;
    ASSERT_EQ(CollectionRefusal({"a.sem", "b.sem", "--rates", "44100,96000", "--blocks", "480,32", "--shard", "1/4",
                                 "-j", "3"},
                                &o, &c),
              "");
    EXPECT_EQ(o.sweep.rates, (std::vector<uint32_t>{44100, 96000}));
    EXPECT_EQ(o.sweep.blocks, (std::vector<int32_t>{480, 32}));
    ASSERT_TRUE(c.shard.has_value());
    EXPECT_EQ(c.shard->index, 1u);
    EXPECT_EQ(c.shard->total, 4u);
    EXPECT_EQ(c.jobs, 3);
    EXPECT_EQ(c.paths, (std::vector<std::string>{"a.sem", "b.sem"}));
    // What a child or a repeat command is given gives them again.
    EXPECT_EQ(validator::SweepArguments(o.sweep),
              (std::vector<std::string>{"--rates", "44100,96000", "--blocks", "480,32"}));
    EXPECT_TRUE(validator::SweepArguments(Options().sweep).empty());
}

}  // namespace
