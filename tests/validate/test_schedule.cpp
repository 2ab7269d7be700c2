// Which rules run and which are held back (tools/validate/run/schedule): the
// prerequisites that block a rule, a warning that blocks nothing but its
// crash does, the selection by --only, and the rules --skip skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_name.h"
#include "tools/validate/report/report.h"
#include "tools/validate/rules/catalogue.h"
#include "tools/validate/run/schedule.h"

namespace {

using namespace validator;

// Verdicts by rule ID, all of one state.
std::map<std::string, Verdict> Verdicts(std::initializer_list<std::pair<const char*, State>> states) {
    std::map<std::string, Verdict> v;
    for (const auto& s : states) v[s.first] = Verdict{s.second, "", ""};
    return v;
}

// A rule is blocked by a prerequisite that did not pass: its own, the load
// rules, exceptions.entries and the lifetime rules for the groups after
// theirs.
struct BlockCase {
    const char* name;
    const char* rule;
    std::map<std::string, Verdict> verdicts;
    const char* blocked_by;
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

const BlockCase kBlocks[] = {
    // Its own prerequisite.
    {"its prerequisite failed", "rt.process", Verdicts({{"dsp.lifecycle", State::Fail}}), "needs dsp.lifecycle, which failed"},
    {"its prerequisite was blocked", "rt.process", Verdicts({{"dsp.lifecycle", State::Blocked}}), "needs dsp.lifecycle, which was blocked"},
    {"its prerequisite crashed", "rt.process", Verdicts({{"dsp.lifecycle", State::Crash}}), "needs dsp.lifecycle, which crashed"},
    {"its prerequisite timed out", "rt.process", Verdicts({{"dsp.lifecycle", State::Timeout}}), "needs dsp.lifecycle, which timed out"},
    {"its prerequisite passed", "rt.process", Verdicts({{"dsp.lifecycle", State::Pass}}), ""},
    // Skipped by the user, or not selected: nothing to hold back for.
    {"its prerequisite was skipped", "rt.process", Verdicts({{"dsp.lifecycle", State::Skipped}}), ""},
    {"its prerequisite was not selected", "rt.process", Verdicts({}), ""},
    // The load rules come first, for every later group.
    {"a load rule failed before its prerequisite", "rt.process", Verdicts({{"dsp.lifecycle", State::Fail}, {"load.module", State::Fail}}),
     "needs load.module, which failed"},
    {"a load rule crashed for a descriptor rule", "descriptor.module0", Verdicts({{"load.exports", State::Crash}}), "needs load.exports, which crashed"},
    {"a load rule failed for a load rule", "load.module", Verdicts({{"load.exports", State::Fail}}), "needs load.exports, which failed"},
    // exceptions.entries, for every group after its own.
    {"exceptions entries failed for a GUI rule", "gui.start", Verdicts({{"exceptions.entries", State::Fail}}), "needs exceptions.entries, which failed"},
    {"exceptions entries failed for a descriptor rule", "descriptor.module0", Verdicts({{"exceptions.entries", State::Fail}}),
     "needs exceptions.entries, which failed"},
    // ... which only watches: its crash or hang is for the rules of the entry.
    {"exceptions entries crashed", "gui.start", Verdicts({{"exceptions.entries", State::Crash}}), ""},
    {"exceptions entries timed out", "gui.start", Verdicts({{"exceptions.entries", State::Timeout}}), ""},
    {"exceptions entries was blocked", "gui.start", Verdicts({{"exceptions.entries", State::Blocked}}), ""},
    // The lifetime rules, for the groups after lifetime only.
    {"a lifetime rule failed for a DSP rule", "dsp.lifecycle", Verdicts({{"lifetime.thread", State::Fail}}), "needs lifetime.thread, which failed"},
    {"a lifetime rule failed for a robustness rule", "robust.leaks", Verdicts({{"lifetime.lent-use", State::Fail}}), "needs lifetime.lent-use, which failed"},
    {"a lifetime rule failed for a factory rule", "factory.distinct", Verdicts({{"lifetime.thread", State::Fail}}), ""},
    {"a lifetime rule failed for a descriptor rule", "descriptor.texts", Verdicts({{"lifetime.lent-use", State::Fail}}), ""},
    // A warning that failed is no prerequisite's failure; the rule itself may be a warning.
    {"a failed error for a warning", "descriptor.about-lines", Verdicts({{"descriptor.texts", State::Fail}}), "needs descriptor.texts, which failed"},
};

class Prerequisites : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Prerequisites, ThatDidNotPassBlockTheRule) {
    const Rule* rule = FindRule(GetParam().rule);
    ASSERT_NE(rule, nullptr) << GetParam().rule;
    EXPECT_EQ(BlockedBy(*rule, GetParam().verdicts), GetParam().blocked_by);
}

INSTANTIATE_TEST_SUITE_P(Cases, Prerequisites, ::testing::ValuesIn(kBlocks), CaseNamed());

void NoCheck(const Rule&, CheckContext&, Outcome&) {}

TEST(Schedule, AFailedWarningBlocksNothingButItsCrashDoes) {
    // No rule of the catalogue stands on a warning: one that would.
    const Rule after_warning{"gui.after-warning", Severity::Error, "", {"gui.reentrant-notify"}, NoCheck};
    EXPECT_EQ(BlockedBy(after_warning, Verdicts({{"gui.reentrant-notify", State::Fail}})), "");
    EXPECT_EQ(BlockedBy(after_warning, Verdicts({{"gui.reentrant-notify", State::Crash}})),
              "needs gui.reentrant-notify, which crashed");
    EXPECT_EQ(BlockedBy(after_warning, Verdicts({{"gui.reentrant-notify", State::Blocked}})),
              "needs gui.reentrant-notify, which was blocked");
    const Rule after_error{"gui.after-error", Severity::Warning, "", {"gui.pin-change"}, NoCheck};
    EXPECT_EQ(BlockedBy(after_error, Verdicts({{"gui.pin-change", State::Fail}})),
              "needs gui.pin-change, which failed");
}

TEST(Schedule, SelectionKeepsTheLoadRulesAndTheCatalogueOrder) {
    const std::vector<const Rule*> gui = SelectRules({"gui.*"});
    std::vector<std::string> groups;
    for (const Rule* r : gui) groups.push_back(r->group());
    ASSERT_GE(gui.size(), 3u);
    EXPECT_EQ(gui.front()->id, std::string("load.exports"));
    EXPECT_EQ(gui[1]->id, std::string("load.module"));
    for (size_t i = 2; i < gui.size(); ++i) EXPECT_EQ(groups[i], "gui") << gui[i]->id;

    const std::vector<const Rule*> all = SelectRules({});
    EXPECT_EQ(all.size(), Catalogue().size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], &Catalogue()[i]);

    // Two globs select what either matches, once, in catalogue order.
    const std::vector<const Rule*> two = SelectRules({"rt.process", "dsp.lifecycle", "dsp.life*"});
    ASSERT_EQ(two.size(), 4u);
    EXPECT_EQ(two[2]->id, std::string("dsp.lifecycle"));
    EXPECT_EQ(two[3]->id, std::string("rt.process"));
}

TEST(Schedule, SkippedRulesGetTheirReasonAndDoNotRun) {
    const std::vector<const Rule*> selected = SelectRules({"gui.*"});
    std::map<std::string, Verdict> verdicts;
    const std::vector<std::string> pending =
        PendingRules(selected, "gui", {{"gui.close", "known, issue 12"}, {"dsp.lifecycle", "elsewhere"}}, verdicts);
    EXPECT_EQ(std::find(pending.begin(), pending.end(), "gui.close"), pending.end());
    EXPECT_NE(std::find(pending.begin(), pending.end(), "gui.start"), pending.end());
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts["gui.close"].state, State::Skipped);
    EXPECT_EQ(verdicts["gui.close"].message, "known, issue 12");
}

}  // namespace
