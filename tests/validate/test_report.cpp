// The validator's reports (tools/validate/report/report): for a group where
// one rule crashed and another timed out, the group's verdict names the
// crash, both count as errors in the JUnit suite, and the JSON report marks
// the crash as failing the run; the escaping of the XML text, the JSON and
// the JUnit report, every byte a module may bring; the JSON report's keys;
// the text report's counts and colour; the JUnit report's times and seed.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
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

TEST(ReportStates, ACrashOutranksATimeoutAndBothAreErrors) {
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

struct XmlCase {
    const char* name;
    const char* bytes;
    const char* xml;
};
void PrintTo(const XmlCase& c, std::ostream* os) { *os << c.name; }

const XmlCase kXmlTexts[] = {
    {"plain text", "plain text", "plain text"},
    {"markup", "a<b>&c", "a&lt;b&gt;&amp;c"},
    {"quotes", "\"quoted\" 'single'", "&quot;quoted&quot; &apos;single&apos;"},
    {"tab, line feed and carriage return", "tab\tline\ncr\r", "tab&#9;line&#10;cr&#13;"},
    {"control bytes", "\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
    // UTF-8 (file names) stays as it is; other bytes from 0x80 up are
    // Latin-1: a lone byte, a cut or overlong sequence, a surrogate.
    {"UTF-8 as it is", "caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb5"},
    {"a lone Latin-1 byte", "caf\xe9", "caf\xc3\xa9"},
    {"bytes 0x80 and 0xFF", "\x80\xff", "\xc2\x80\xc3\xbf"},
    {"a cut sequence", "cut \xe2\x99", "cut \xc3\xa2\xc2\x99"},
    {"an overlong sequence", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
    {"a surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
    {"a backslash", "back\\slash", "back\\slash"},
};

class XmlTexts : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlTexts, EscapeMarkupControlsAndEightBitBytes) {
    EXPECT_EQ(XmlText(GetParam().bytes), GetParam().xml) << "for '" << GetParam().bytes << "'";
}

INSTANTIATE_TEST_SUITE_P(Cases, XmlTexts, ::testing::ValuesIn(kXmlTexts), CaseNamed());

// A run of two rules with these messages, as the report sees it.
RunFacts TwoRules(const std::string& file, const std::string& message) {
    RunFacts f;
    f.file = file;
    f.seed = 7;
    f.rules = {FindRule("load.exports"), FindRule("dsp.lifecycle")};
    f.verdicts["load.exports"] = Verdict{State::Pass, "", ""};
    f.verdicts["dsp.lifecycle"] = Verdict{State::Fail, message, "sem-host validate " + file + " --only dsp.lifecycle"};
    f.exit_code = 1;
    return f;
}

// The texts a module may bring into a message: every byte the escapers treat.
const char kAwkward[] = "back\\slash \"quoted\" <tag> & tab\t line\n nul-less \x01\x1f\x7f caf\xe9 \xff";

TEST(JsonReport, EscapesEveryByteAModuleMayBring) {
    const std::string json = JsonReport(TwoRules("dir\\\"odd\".sem", kAwkward));
    nlohmann::json report;
    ASSERT_NO_THROW(report = nlohmann::json::parse(json)) << json;
    // 8-bit bytes as the code points U+0080..U+00FF, everything else as it was.
    const std::string expected =
        "back\\slash \"quoted\" <tag> & tab\t line\n nul-less \x01\x1f\x7f caf\xc3\xa9 \xc3\xbf";
    EXPECT_EQ(report["file"], "dir\\\"odd\".sem");
    ASSERT_EQ(report["rules"].size(), 2u);
    EXPECT_EQ(report["rules"][1]["id"], "dsp.lifecycle");
    EXPECT_EQ(report["rules"][1]["message"], expected);
    EXPECT_EQ(report["rules"][1]["repeat"], "sem-host validate dir\\\"odd\".sem --only dsp.lifecycle");
    // As the writer spells them.
    EXPECT_NE(json.find(R"(back\\slash \"quoted\")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"(\t line\n)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"(\u0001\u001f)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"(caf\u00e9 \u00ff)"), std::string::npos) << json;
}

// Every key of the JSON report in one style (camelCase, as info and run
// write), with the tool's version and the format's; a failed warning is
// "warn", not "fail".
TEST(JsonReport, KeysAreCamelCaseWithVersions) {
    RunFacts f = TwoRules("m.sem", "found");
    f.rules.push_back(FindRule("dsp.describe.codes"));  // a warning
    f.verdicts["dsp.describe.codes"] = Verdict{State::Fail, "odd codes", ""};
    const nlohmann::json report = nlohmann::json::parse(JsonReport(f));
    EXPECT_EQ(report["tool"], "sem-host");
    EXPECT_TRUE(report["toolVersion"].is_string());
    EXPECT_EQ(report["formatVersion"], 1);
    for (const char* key : {"file", "seed", "rounds", "strict", "inProcess", "seconds", "groups", "rules", "summary",
                            "result", "exitCode"})
        EXPECT_TRUE(report.contains(key)) << key;
    // No key anywhere with an underscore or an upper-case first letter.
    std::vector<std::string> keys;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
        if (j.is_object())
            for (auto it = j.begin(); it != j.end(); ++it) {
                keys.push_back(it.key());
                walk(it.value());
            }
        else if (j.is_array())
            for (const auto& e : j) walk(e);
    };
    walk(report);
    for (const std::string& key : keys) {
        EXPECT_EQ(key.find('_'), std::string::npos) << key;
        EXPECT_TRUE(key[0] >= 'a' && key[0] <= 'z') << key;
    }
    for (const char* key : {"failsRun", "seconds", "verdict"}) EXPECT_TRUE(report["rules"][0].contains(key)) << key;
    EXPECT_EQ(report["rules"][1]["verdict"], "fail");
    EXPECT_EQ(report["rules"][2]["verdict"], "warn");
    EXPECT_EQ(report["rules"][2]["failsRun"], false);
    f.strict = true;  // with --strict a failed warning fails the run
    EXPECT_EQ(nlohmann::json::parse(JsonReport(f))["rules"][2]["verdict"], "fail");
    EXPECT_EQ(report["groups"][1]["counts"]["failed"], 1);
    EXPECT_EQ(report["groups"][1]["counts"]["warnings"], 1);
}

// A group line counts what did not pass; groups blocked for one reason
// share one line; colour only when asked for.
TEST(TextReport, CountsBlockedRulesAndColoursVerdicts) {
    RunFacts f;
    f.file = "m.sem";
    f.rules = {FindRule("load.exports"), FindRule("load.module"), FindRule("exceptions.entries"),
               FindRule("descriptor.texts"), FindRule("descriptor.identifier"), FindRule("gui.start"),
               FindRule("rt.process"), FindRule("rt.events")};
    for (const Rule* r : f.rules) f.verdicts[r->id] = Verdict{State::Pass, "", ""};
    for (const char* id : {"exceptions.entries", "descriptor.texts", "descriptor.identifier", "gui.start"})
        f.verdicts[id] = Verdict{State::Blocked, "needs something, which failed", ""};
    f.verdicts["rt.events"] = Verdict{State::Blocked, "needs dsp.lifecycle, which failed", ""};
    const std::string text = TextReport(f);
    EXPECT_NE(text.find("\n[load] pass\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n[exceptions .. gui] 4 rules blocked: needs something, which failed\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("blocked  descriptor"), std::string::npos) << text;
    EXPECT_NE(text.find("\n[rt] pass: 1 passed, 1 blocked\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\033'), std::string::npos) << text;
    f.colour = true;
    const std::string coloured = TextReport(f);
    EXPECT_NE(coloured.find("  \033[32mpass\033[0m     load.exports"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("4 rules \033[2mblocked\033[0m: needs"), std::string::npos) << coloured;
}

TEST(JunitReport, HasTimesAndTheSeed) {
    RunFacts f = TwoRules("m.sem", "found");
    f.verdicts["dsp.lifecycle"].seconds = 0.25;
    f.seconds = 1.5;
    const std::string xml = JunitReport(f);
    EXPECT_NE(xml.find("skipped=\"0\" time=\"1.500\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<testsuite name=\"dsp\" tests=\"1\" failures=\"1\" errors=\"0\" skipped=\"0\" time=\"0.250\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("name=\"dsp.lifecycle\" time=\"0.250\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<property name=\"seed\" value=\"7\"/>"), std::string::npos) << xml;
}

TEST(JunitReport, CarriesTheMessageEscaped) {
    const std::string xml = JunitReport(TwoRules("a&b.sem", kAwkward));
    EXPECT_NE(xml.find("<testsuites name=\"sem-host validate a&amp;b.sem\""), std::string::npos) << xml;
    const std::string message = "message=\"back\\slash &quot;quoted&quot; &lt;tag&gt; &amp; tab&#9; line&#10; "
                                "nul-less \\x01\\x1f\\x7f caf\xc3\xa9 \xc3\xbf; repeat: sem-host validate a&amp;b.sem "
                                "--only dsp.lifecycle\"";
    EXPECT_NE(xml.find("<failure type=\"error\" " + message + "/>"), std::string::npos) << xml;
    // Nothing a module brought is left raw in the markup.
    for (const char* raw : {"\t", "\x01", "\x7f", "\xe9\x20", "<tag>", "\"quoted\""})
        EXPECT_EQ(xml.find(raw), std::string::npos) << "raw '" << raw << "' in " << xml;
}

}  // namespace
