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

TEST(ValidateCatalogue, RefusesWhatWouldHoldNothingBackOrRunTwice) {
    struct Case {
        const char* what;
        void (*edit)(std::vector<Rule>&);
        const char* problem;
    } const cases[] = {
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
    for (const Case& c : cases) EXPECT_EQ(ProblemAfter(c.edit), c.problem) << c.what;
}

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

}  // namespace
