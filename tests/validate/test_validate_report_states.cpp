// The validator's reports for a group where one rule crashed and another
// timed out: the group's verdict names the crash, both count as errors in
// the JUnit suite, and the JSON report marks the crash as failing the run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tools/validate/report/report.h"
#include "tools/validate/rules/catalogue.h"

namespace {

using namespace validator;

RunFacts CrashAndTimeout() {
    RunFacts f;
    f.file = "m.sem";
    f.seed = 7;
    f.rules = {FindRule("load.exports"), FindRule("dsp.describe.numbering"), FindRule("dsp.lifecycle")};
    f.verdicts["load.exports"] = Verdict{State::Pass, "", ""};
    f.verdicts["dsp.describe.numbering"] = Verdict{State::Timeout, "no answer within 5 s", ""};
    f.verdicts["dsp.lifecycle"] = Verdict{State::Crash, "SIGSEGV (signal 11)", ""};
    f.exit_code = 4;
    return f;
}

TEST(ValidateReportStates, ACrashOutranksATimeoutAndBothAreErrors) {
    const RunFacts f = CrashAndTimeout();
    const Tally t = Count(f);
    EXPECT_EQ(t.crashed, 1);
    EXPECT_EQ(t.timeouts, 1);

    nlohmann::json report;
    ASSERT_NO_THROW(report = nlohmann::json::parse(JsonReport(f)));
    bool seen_group = false;
    for (const auto& g : report["groups"])
        if (g["name"] == "dsp") {
            seen_group = true;
            EXPECT_EQ(g["verdict"], "crash");
        }
    EXPECT_TRUE(seen_group);
    for (const auto& r : report["rules"]) {
        if (r["id"] == "load.exports") continue;
        bool fails = false;
        for (const char* key : {"fails_run", "failsRun"})
            if (r.contains(key)) fails = r[key].get<bool>();
        EXPECT_TRUE(fails) << r.dump();
    }

    // The group's own suite, and the run's, each count both.
    const std::string xml = JunitReport(f);
    const size_t suite = xml.find("<testsuite name=\"dsp\"");
    ASSERT_NE(suite, std::string::npos) << xml;
    const std::string suite_tag = xml.substr(suite, xml.find('>', suite) - suite);
    EXPECT_NE(suite_tag.find("errors=\"2\""), std::string::npos) << suite_tag;
    const size_t all = xml.find("<testsuites ");
    ASSERT_NE(all, std::string::npos) << xml;
    EXPECT_NE(xml.substr(all, xml.find('>', all) - all).find("errors=\"2\""), std::string::npos) << xml;
}

}  // namespace
