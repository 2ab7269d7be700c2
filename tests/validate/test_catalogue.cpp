// The rule catalogue keeps every rule's check: the catalogue refuses a
// prerequisite that is no rule (a misspelled one would hold nothing back),
// one that runs after its rule, an ID listed twice and a rule outside its
// group's place; and a check decides what it tests from what its catalogue
// entry binds, never from the rule's ID, so a renamed rule still fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/validate/check/check_context.h"
#include "tools/validate/check/outcome.h"
#include "tests/support/case_name.h"
#include "tools/validate/rules/catalogue.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace validator;

TEST(ValidateCatalogue, TheCatalogueHasNoProblem) {
    EXPECT_EQ(CatalogueProblem(Catalogue(), Groups()), "");
}

// The catalogue with one change made by `edit`.
template <class Edit>
std::string ProblemAfter(Edit edit) {
    std::vector<Rule> rules = Catalogue();
    edit(rules);
    return CatalogueProblem(rules, Groups());
}

Rule& RuleOf(std::vector<Rule>& rules, const std::string& id) {
    for (Rule& r : rules)
        if (id == r.id) return r;
    ADD_FAILURE() << "no rule " << id;
    return rules.front();
}

TEST(ValidateCatalogue, RefusesAPrerequisiteThatIsNoRule) {
    EXPECT_EQ(ProblemAfter([](std::vector<Rule>& rules) { RuleOf(rules, "gui.start").needs = {"factory.gui-record.magik"}; }),
              "rule gui.start needs factory.gui-record.magik, which is no rule");
    // One letter off the end, or a group's name alone, is no rule either.
    EXPECT_EQ(ProblemAfter([](std::vector<Rule>& rules) { RuleOf(rules, "rt.process").needs.push_back("dsp.lifecycl"); }),
              "rule rt.process needs dsp.lifecycl, which is no rule");
    EXPECT_EQ(ProblemAfter([](std::vector<Rule>& rules) { RuleOf(rules, "rt.process").needs.push_back("dsp"); }),
              "rule rt.process needs dsp, which is no rule");
}

// The catalogue refuses what would hold nothing back or run twice.
struct EditCase {
    const char* name;
    void (*edit)(std::vector<Rule>&);
    const char* problem;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

const EditCase kEdits[] = {
    {"a prerequisite that runs later",
     [](std::vector<Rule>& rules) { RuleOf(rules, "dsp.lifecycle").needs.push_back("rt.process"); },
     "rule dsp.lifecycle needs rt.process, which runs after it"},
    {"a rule that needs itself",
     [](std::vector<Rule>& rules) { RuleOf(rules, "dsp.lifecycle").needs.push_back("dsp.lifecycle"); },
     "rule dsp.lifecycle needs dsp.lifecycle, which runs after it"},
    {"an ID listed twice", [](std::vector<Rule>& rules) { rules.push_back(rules.back()); },
     "rule unload.clean is listed twice"},
    {"a rule outside its group's place", [](std::vector<Rule>& rules) { rules.push_back(rules.front()); },
     "rule load.exports is listed outside its group load or after a later group"},
};

class CatalogueEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(CatalogueEdits, ThatWouldHoldNothingBackOrRunTwiceAreRefused) {
    EXPECT_EQ(ProblemAfter(GetParam().edit), GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(Cases, CatalogueEdits, ::testing::ValuesIn(kEdits), CaseNamed());

// Runs a copy of catalogue rule `id`, renamed, on `file`.
Outcome RunRenamed(const char* id, const std::string& file) {
    const Rule* rule = FindRule(id);
    EXPECT_NE(rule, nullptr) << id;
    Rule renamed = *rule;
    renamed.id = "factory.renamed-for-this-test";
    CheckContext ctx;
    ctx.file = file;
    EXPECT_NE(ctx.Load(), nullptr) << ctx.load_error;
    Outcome out;
#if defined(__SANITIZE_ADDRESS__)
    // The check leaves its host (a record it only reads is never closed).
    __lsan::ScopedDisabler left_on_purpose;
#endif
    renamed.check(renamed, ctx, out);
    return out;
}

TEST(ValidateCatalogue, ARenamedRecordRuleStillChecksItsField) {
    // fx_bad_magic's GUI record carries the DSP record's magic.
    const Outcome bad = RunRenamed("factory.gui-record.magic", std::string(SE_FIXTURE_DIR) + "/fx_bad_magic.sem");
    EXPECT_TRUE(bad.failed);
    EXPECT_EQ(bad.message, "magic reads 0x5345504c");
    // The same check passes the real module, and the DSP record's rule
    // passes fx_bad_magic: each checks its own half and field.
    EXPECT_FALSE(RunRenamed("factory.gui-record.magic", SE_MODULE_FILE).failed);
    EXPECT_FALSE(RunRenamed("factory.dsp-record.magic", std::string(SE_FIXTURE_DIR) + "/fx_bad_magic.sem").failed);
}

// --only's glob matching: '*' any run of characters, '?' one character,
// everything else itself.
struct GlobCase {
    const char* pattern;
    const char* text;
    bool match;
};
void PrintTo(const GlobCase& c, std::ostream* os) { *os << "'" << c.pattern << "' against '" << c.text << "'"; }

const GlobCase kGlobs[] = {
    {"dsp.*", "dsp.lifecycle", true},
    {"dsp.*", "dsp.", true},
    {"dsp.*", "gui.start", false},
    {"dsp.*", "dsp", false},
    {"*", "", true},
    {"", "", true},
    {"", "a", false},
    {"a*", "", false},
    {"?sp.lifecycle", "dsp.lifecycle", true},
    {"d?p", "dxp", true},
    // '?' is one character, never none and never more.
    {"d?p", "dp", false},
    {"d?p", "dxxp", false},
    {"gui.?", "gui.start", false},
    {"*.*.*", "dsp.describe.codes", true},
    {"*.*.*", "dsp.lifecycle", false},
    // The matcher has to go back to the last '*' and try further along.
    {"*ab", "aab", true},
    {"*a*b", "xaxxb", true},
    {"*a*b", "xaxxbc", false},
    {"dsp.describe.*s", "dsp.describe.codes", true},
    {"dsp.describe.*s", "dsp.describe.stable", false},
    // Everything else is itself, case and all.
    {"DSP.*", "dsp.lifecycle", false},
    {"dsp.lifecycle", "dsp.lifecycle", true},
    {"dsp.lifecycl", "dsp.lifecycle", false},
};

class Glob : public ::testing::TestWithParam<GlobCase> {};

TEST_P(Glob, MatchesStarAndQuestionMark) {
    EXPECT_EQ(GlobMatch(GetParam().pattern, GetParam().text), GetParam().match);
}

// "dsp.* against dsp.lifecycle" as "DspStarAgainstDspLifecycle": the pattern's
// own characters by name, so that no two cases share a name.
std::string GlobCaseName(const ::testing::TestParamInfo<GlobCase>& info) {
    std::string words;
    const char* const sides[] = {info.param.pattern, info.param.text};
    for (size_t i = 0; i < 2; ++i) {
        const char* side = sides[i];
        if (i == 1) words += " against ";
        if (*side == '\0') words += " nothing ";
        for (const char* c = side; *c; ++c) {
            if (*c == '*') {
                words += " star ";
            } else if (*c == '?') {
                words += " one ";
            } else if (*c == '.') {
                words += " dot ";
            } else if (*c >= 'A' && *c <= 'Z') {
                words += " upper ";
                words += static_cast<char>(*c - 'A' + 'a');
            } else {
                words += *c;
            }
        }
    }
    return CaseName(words);
}

INSTANTIATE_TEST_SUITE_P(Cases, Glob, ::testing::ValuesIn(kGlobs), GlobCaseName);

}  // namespace
