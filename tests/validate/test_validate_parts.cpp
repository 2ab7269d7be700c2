// The validator's pure parts, without a module: --only's glob matching, the
// escaping of the JSON and JUnit reports, the line protocol between a group's
// child and the parent, the prerequisites that block a rule, and the texts
// that name how a child ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/validate/report/report.h"
#include "tools/toolkit/whole_file.h"
#include "tools/validate/rules/catalogue.h"
#include "tools/validate/run/child_protocol.h"
#include "tools/validate/run/crash_text.h"
#include "tools/validate/run/group_child.h"
#include "tools/validate/run/schedule.h"

namespace {

using namespace validator;

// The match covers the whole text, not a part of it: "dsp.lifecycl" does not match
// "dsp.lifecycle". A star may stand for nothing, so "dsp.*" takes "dsp." but not "dsp", which
// lacks the dot. An empty pattern matches empty text alone.
TEST(ValidateParts, GlobMatchesStarAndQuestionMark) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } const cases[] = {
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
    for (const Case& c : cases)
        EXPECT_EQ(GlobMatch(c.pattern, c.text), c.match) << "'" << c.pattern << "' against '" << c.text << "'";
}

// Tab, line feed and carriage return become character references because an XML parser turns raw
// ones inside an attribute into spaces. Other control bytes come out as visible text such as \x01,
// since XML 1.0 has no way to carry most of them. A backslash is not doubled, so that text cannot
// be told from the same characters in the input.
TEST(ValidateParts, XmlTextEscapesMarkupControlsAndEightBitBytes) {
    struct Case {
        // Read as a C string, so a row ends at its first zero byte and none can test one. In the
        // cut row, e2 and 99 are each taken as a code point of their own: U+00E2 becomes c3 a2 and
        // U+0099 becomes c2 99.
        const char* bytes;
        const char* xml;
    } const cases[] = {
        {"plain text", "plain text"},
        {"a<b>&c", "a&lt;b&gt;&amp;c"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &apos;single&apos;"},
        {"tab\tline\ncr\r", "tab&#9;line&#10;cr&#13;"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        // UTF-8 (file names) stays as it is; other bytes from 0x80 up are
        // Latin-1: a lone byte, a cut or overlong sequence, a surrogate.
        {"caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb5"},
        {"caf\xe9", "caf\xc3\xa9"},
        {"\x80\xff", "\xc2\x80\xc3\xbf"},
        {"cut \xe2\x99", "cut \xc3\xa2\xc2\x99"},
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"back\\slash", "back\\slash"},
    };
    for (const Case& c : cases) EXPECT_EQ(XmlText(c.bytes), c.xml) << "for '" << c.bytes << "'";
}

// A run of two rules with these messages, as the report sees it.
RunFacts TwoRules(const std::string& file, const std::string& message) {
    RunFacts f;
    f.file = file;
    f.seed = 7;
    // The order here fixes the indices the tests use: rules[0] is load.exports and rules[1] is
    // dsp.lifecycle. As the two are in different groups, groups[0] is load and groups[1] is dsp.
    f.rules = {FindRule("load.exports"), FindRule("dsp.lifecycle")};
    f.verdicts["load.exports"] = Verdict{State::Pass, "", ""};
    // The file name goes into the repeat command as well, so an awkward name has to survive
    // escaping in two places of a report.
    f.verdicts["dsp.lifecycle"] = Verdict{State::Fail, message, "sem-host validate " + file + " --only dsp.lifecycle"};
    f.exit_code = 1;
    return f;
}

// The texts a module may bring into a message: every byte the escapers treat.
const char kAwkward[] = "back\\slash \"quoted\" <tag> & tab\t line\n nul-less \x01\x1f\x7f caf\xe9 \xff";

TEST(ValidateParts, JsonReportEscapesEveryByteAModuleMayBring) {
    const std::string json = JsonReport(TwoRules("dir\\\"odd\".sem", kAwkward));
    nlohmann::json report;
    // Stops the test when the report does not parse, since everything below reads from the parsed
    // value.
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
    // Raw string literals, so each backslash sought is a real character of the report: a tab must
    // appear as a backslash and a t.
    EXPECT_NE(json.find(R"(\t line\n)"), std::string::npos) << json;
    // The search ends before the 0x7f that follows in the message, so the spelling of that byte is
    // left open; only its parsed value is pinned above.
    EXPECT_NE(json.find(R"(\u0001\u001f)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"(caf\u00e9 \u00ff)"), std::string::npos) << json;
}

// Every key of the JSON report in one style (camelCase, as info and run
// write), with the tool's version and the format's; a failed warning is
// "warn", not "fail".
TEST(ValidateParts, JsonReportKeysAreCamelCaseWithVersions) {
    RunFacts f = TwoRules("m.sem", "found");
    f.rules.push_back(FindRule("dsp.describe.codes"));  // a warning
    // Gives the dsp group one failed error and one failed warning, which the verdicts and the
    // group counts below must keep apart.
    f.verdicts["dsp.describe.codes"] = Verdict{State::Fail, "odd codes", ""};
    const nlohmann::json report = nlohmann::json::parse(JsonReport(f));
    EXPECT_EQ(report["tool"], "sem-host");
    EXPECT_TRUE(report["toolVersion"].is_string());
    EXPECT_EQ(report["formatVersion"], 1);
    // Only presence is checked, so a further key does not fail here; it still has to pass the
    // style check below.
    for (const char* key : {"file", "seed", "rounds", "strict", "inProcess", "seconds", "groups", "rules", "summary",
                            "result", "exitCode"})
        EXPECT_TRUE(report.contains(key)) << key;
    // No key anywhere with an underscore or an upper-case first letter.
    std::vector<std::string> keys;
    // A std::function rather than a plain lambda, because the body has to call itself by name
    // through the captured reference.
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
        // The else further down belongs to this if, not to the loop between them. Strings and
        // numbers fall through both branches, so values such as verdict texts are not taken for
        // keys.
        if (j.is_object())
            for (auto it = j.begin(); it != j.end(); ++it) {
                // Explicit iterators are used because a plain range-for over a JSON object yields
                // the values without their keys.
                keys.push_back(it.key());
                walk(it.value());
            }
        else if (j.is_array())
            for (const auto& e : j) walk(e);
    };
    walk(report);
    for (const std::string& key : keys) {
        EXPECT_EQ(key.find('_'), std::string::npos) << key;
        // An empty key fails here too: key[0] of an empty string is the zero character, which lies
        // below 'a'.
        EXPECT_TRUE(key[0] >= 'a' && key[0] <= 'z') << key;
    }
    for (const char* key : {"failsRun", "seconds", "verdict"}) EXPECT_TRUE(report["rules"][0].contains(key)) << key;
    EXPECT_EQ(report["rules"][1]["verdict"], "fail");
    EXPECT_EQ(report["rules"][2]["verdict"], "warn");
    EXPECT_EQ(report["rules"][2]["failsRun"], false);
    // The report parsed above is a finished copy that this does not change; the group counts
    // checked last are still those of the run without strict.
    f.strict = true;  // with --strict a failed warning fails the run
    EXPECT_EQ(nlohmann::json::parse(JsonReport(f))["rules"][2]["verdict"], "fail");
    // dsp.lifecycle is the one failure. The failed dsp.describe.codes counts under warnings and is
    // not added to failed as well.
    EXPECT_EQ(report["groups"][1]["counts"]["failed"], 1);
    EXPECT_EQ(report["groups"][1]["counts"]["warnings"], 1);
}

// A group line counts what did not pass; groups blocked for one reason
// share one line; colour only when asked for.
TEST(ValidateParts, TextReportCountsBlockedRulesAndColoursVerdicts) {
    RunFacts f;
    f.file = "m.sem";
    // Chosen to give each form of group line: load passes whole, exceptions to gui are blocked
    // whole for one reason (1 + 2 + 1 = 4 rules), and rt is mixed.
    f.rules = {FindRule("load.exports"), FindRule("load.module"), FindRule("exceptions.entries"),
               FindRule("descriptor.texts"), FindRule("descriptor.identifier"), FindRule("gui.start"),
               FindRule("rt.process"), FindRule("rt.events")};
    // Everything passes first and the blocked verdicts then overwrite some entries, which leaves
    // load and rt.process as the passing ones.
    for (const Rule* r : f.rules) f.verdicts[r->id] = Verdict{State::Pass, "", ""};
    for (const char* id : {"exceptions.entries", "descriptor.texts", "descriptor.identifier", "gui.start"})
        f.verdicts[id] = Verdict{State::Blocked, "needs something, which failed", ""};
    // A reason of its own, in a group where another rule passed, so rt keeps its own line. Its
    // heading still says pass: a blocked rule does not make the group fail.
    f.verdicts["rt.events"] = Verdict{State::Blocked, "needs dsp.lifecycle, which failed", ""};
    const std::string text = TextReport(f);
    EXPECT_NE(text.find("\n[load] pass\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n[exceptions .. gui] 4 rules blocked: needs something, which failed\n"), std::string::npos)
        << text;
    // Rules folded into the shared line are not listed one by one again.
    EXPECT_EQ(text.find("blocked  descriptor"), std::string::npos) << text;
    EXPECT_NE(text.find("\n[rt] pass: 1 passed, 1 blocked\n"), std::string::npos) << text;
    // Colour has not been set yet, so no escape character may appear anywhere in the text.
    EXPECT_EQ(text.find('\033'), std::string::npos) << text;
    f.colour = true;
    const std::string coloured = TextReport(f);
    // The colour codes wrap the word alone and the padding follows the reset, so columns line up
    // with or without colour: "pass" and five spaces fill nine places, as "blocked" and two do.
    EXPECT_NE(coloured.find("  \033[32mpass\033[0m     load.exports"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("4 rules \033[2mblocked\033[0m: needs"), std::string::npos) << coloured;
}

TEST(ValidateParts, JunitReportHasTimesAndTheSeed) {
    RunFacts f = TwoRules("m.sem", "found");
    f.verdicts["dsp.lifecycle"].seconds = 0.25;
    // Differs from the sum of the rules' times, 0.25, so the test can tell whether the total comes
    // from the run or is added up from the rules.
    f.seconds = 1.5;
    const std::string xml = JunitReport(f);
    // Times are written with three decimals, so 1.5 becomes 1.500. This one is the time of the
    // whole run; the suite below carries only its own 0.250.
    EXPECT_NE(xml.find("skipped=\"0\" time=\"1.500\">"), std::string::npos) << xml;
    // A rule that fails counts under failures and leaves errors at 0.
    EXPECT_NE(xml.find("<testsuite name=\"dsp\" tests=\"1\" failures=\"1\" errors=\"0\" skipped=\"0\" time=\"0.250\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("name=\"dsp.lifecycle\" time=\"0.250\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<property name=\"seed\" value=\"7\"/>"), std::string::npos) << xml;
}

// A rule's time crosses the protocol on a line of its own.
TEST(ValidateParts, ProtocolCarriesEachRulesTime) {
    std::string text;
    LineWriter w(&text);
    w.Begin("a.b");
    Verdict v{State::Pass, "ok", ""};
    // One eighth is exact in binary and short in decimal, so writing it as text and reading it
    // back need not round.
    v.seconds = 0.125;
    w.End("a.b", v);
    const RunLines r = ReadLines(text);
    // One entry, so the line with the time adds to the rule's verdict and does not count as a
    // verdict itself.
    ASSERT_EQ(r.ended.size(), 1u);
    EXPECT_DOUBLE_EQ(r.ended[0].second.seconds, 0.125);
    EXPECT_EQ(r.ended[0].second.message, "ok");
}

TEST(ValidateParts, JunitReportCarriesTheMessageEscaped) {
    const std::string xml = JunitReport(TwoRules("a&b.sem", kAwkward));
    EXPECT_NE(xml.find("<testsuites name=\"sem-host validate a&amp;b.sem\""), std::string::npos) << xml;
    // The attribute holds the message, then "; repeat: " and the repeat command, all escaped
    // alike: the ampersand of the file name turns up here again as &amp;.
    const std::string message = "message=\"back\\slash &quot;quoted&quot; &lt;tag&gt; &amp; tab&#9; line&#10; "
                                "nul-less \\x01\\x1f\\x7f caf\xc3\xa9 \xc3\xbf; repeat: sem-host validate a&amp;b.sem "
                                "--only dsp.lifecycle\"";
    EXPECT_NE(xml.find("<failure type=\"error\" " + message + "/>"), std::string::npos) << xml;
    // Nothing a module brought is left raw in the markup.
    for (const char* raw : {"\t", "\x01", "\x7f", "\xe9\x20", "<tag>", "\"quoted\""})
        EXPECT_EQ(xml.find(raw), std::string::npos) << "raw '" << raw << "' in " << xml;
}

TEST(ValidateParts, ProtocolLinesReadBackAsWritten) {
    std::string text;
    LineWriter w(&text);
    w.Begin("dsp.describe.numbering");
    w.End("dsp.describe.numbering", Verdict{State::Pass, "12 descriptions", ""});
    w.Begin("dsp.lifecycle");
    w.Part("pins");
    w.PartEnd("pins");
    // Tab, line feed and carriage return are what the protocol itself splits on, so the writer
    // turns each into a space. The trailing \r is why the expected text ends in one.
    w.End("dsp.lifecycle", Verdict{State::Fail, "first\tsecond\nthird\r", ""});
    // An End without a Begin: a blocked rule gets its verdict without having run, and the reader
    // must accept that.
    w.End("dsp.unknown-opcodes", Verdict{State::Blocked, "needs dsp.lifecycle, which failed", ""});
    w.Begin("dsp.describe.codes");
    w.End("dsp.describe.codes", Verdict{State::Pass, "", ""});
    // Sets done in what is read back, which tells a complete report from one that merely stops
    // between two rules.
    w.Done();

    const RunLines r = ReadLines(text);
    EXPECT_TRUE(r.done);
    // Empty because each rule that began has also ended; in the same way the closed "pins" part
    // leaves in_setup false.
    EXPECT_EQ(r.running, "");
    EXPECT_FALSE(r.in_setup);
    ASSERT_EQ(r.ended.size(), 4u) << text;
    const struct {
        const char* id;
        State state;
        const char* message;
    } expected[] = {
        {"dsp.describe.numbering", State::Pass, "12 descriptions"},
        {"dsp.lifecycle", State::Fail, "first second third "},  // one line: the reader keeps the last field whole
        {"dsp.unknown-opcodes", State::Blocked, "needs dsp.lifecycle, which failed"},
        {"dsp.describe.codes", State::Pass, ""},
    };
    // Verdicts come back in the order of the End calls.
    for (size_t i = 0; i < r.ended.size(); ++i) {
        EXPECT_EQ(r.ended[i].first, expected[i].id);
        EXPECT_EQ(r.ended[i].second.state, expected[i].state) << expected[i].id;
        EXPECT_EQ(r.ended[i].second.message, expected[i].message) << expected[i].id;
    }
}

TEST(ValidateParts, ProtocolEveryStateSurvivesTheRoundTrip) {
    // The list is written out by hand, so a new State has to be added here to be covered.
    for (State s : {State::Pass, State::Fail, State::Skipped, State::Blocked, State::Crash, State::Timeout}) {
        std::string text;
        LineWriter w(&text);
        w.End("gui.start", Verdict{s, "why", ""});
        const RunLines r = ReadLines(text);
        ASSERT_EQ(r.ended.size(), 1u) << StateName(s);
        EXPECT_EQ(r.ended[0].second.state, s) << StateName(s);
    }
}

TEST(ValidateParts, ProtocolThroughAFileAsAChildWritesIt) {
    const std::string path = TempFilePath();
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string token = NewRunToken();
    LineWriter w(f, token);
    w.End("gui.start", Verdict{State::Pass, "", ""});
    w.Begin("gui.pin-change");
    w.Part("pins");
    // Module code writes lines of the protocol through a stale descriptor:
    // without the run's token they are passed over.
    std::fputs("end\tgui.pin-change\tpass\t\ndone\n", f);
    std::fflush(f);
    // The child dies here: every line so far is in the file, flushed.
    const RunLines r = ReadLines(toolkit::ReadWholeFile(path), token);
    std::fclose(f);
    std::remove(path.c_str());
    ASSERT_EQ(r.ended.size(), 1u);
    EXPECT_EQ(r.ended[0].first, "gui.start");
    EXPECT_EQ(r.running, "gui.pin-change");
    EXPECT_TRUE(r.in_setup);
    EXPECT_FALSE(r.done);
}

// A rule is running from its begin line to its own end line, and in setup between part and
// part-end. The torn "end" line counts because its state field is whole, while "en" is no keyword
// and leaves a.b running. A carriage return before the line feed is dropped.
TEST(ValidateParts, ProtocolWhatAChildThatDiedLeaves) {
    struct Case {
        const char* text;
        const char* running;
        bool in_setup, done;
        size_t ended;
    } const cases[] = {
        {"begin\ta.b\n", "a.b", false, false, 0},
        {"begin\ta.b\npart\tpins\n", "a.b", true, false, 0},
        {"begin\ta.b\npart\tpins\npart-end\tpins\n", "a.b", false, false, 0},
        {"begin\ta.b\nend\ta.b\tpass\t\n", "", false, false, 1},
        {"begin\ta.b\nend\ta.b\tpass\t\nbegin\ta.c\n", "a.c", false, false, 1},
        // Another rule's verdict does not end the running one.
        {"begin\ta.b\nend\ta.c\tblocked\tneeds a.x\n", "a.b", false, false, 1},
        // A torn last line is read as far as it goes.
        {"begin\ta.b\nend\ta.b\tfail\tcut sho", "", false, false, 1},
        {"begin\ta.b\nen", "a.b", false, false, 0},
        {"end\ta.b\tpass\t\r\ndone\r\n", "", false, true, 1},
    };
    for (const Case& c : cases) {
        const RunLines r = ReadLines(c.text);
        EXPECT_EQ(r.running, c.running) << c.text;
        EXPECT_EQ(r.in_setup, c.in_setup) << c.text;
        EXPECT_EQ(r.done, c.done) << c.text;
        EXPECT_EQ(r.ended.size(), c.ended) << c.text;
    }
    EXPECT_EQ(ReadLines("end\ta.b\tfail\tcut sho").ended.at(0).second.message, "cut sho");
    // The message is all that follows the third tab, further tabs included.
    EXPECT_EQ(ReadLines("end\ta.b\tfail\tone\ttwo\n").ended.at(0).second.message, "one\ttwo");
    // The message field may be left out entirely; the verdict still counts, with an empty message.
    EXPECT_EQ(ReadLines("end\ta.b\tfail\n").ended.at(0).second.message, "");
}

TEST(ValidateParts, ProtocolPassesOverMalformedLines) {
    const char* const malformed[] = {
        "end\ta.b\n",                   // no state
        "end\ta.b\tpassed\tmessage\n",  // no such state
        "end\ta.b\tPASS\t\n",           // states are lower case
        "begin\n",                      // no rule
        "begin\ta.b\textra\n",          // one field too many
        "BEGIN\ta.b\n",                 // keywords are lower case
        "bogus\ta.b\tpass\t\n",
        " end\ta.b\tpass\t\n",
        "end a.b pass\n",  // fields are separated by tabs
        "\n",
        "",
    };
    for (const char* line : malformed) {
        // A good begin line comes first, so the test shows that a bad line is ignored and also
        // leaves the state alone. Were "begin, a.b, extra" accepted, the running rule would change
        // from x.y to a.b.
        const RunLines r = ReadLines(std::string("begin\tx.y\n") + line);
        EXPECT_TRUE(r.ended.empty()) << "'" << line << "'";
        EXPECT_EQ(r.running, "x.y") << "'" << line << "'";
        EXPECT_FALSE(r.done) << "'" << line << "'";
    }
}

// Verdicts by rule ID, all of one state.
std::map<std::string, Verdict> Verdicts(std::initializer_list<std::pair<const char*, State>> states) {
    std::map<std::string, Verdict> v;
    // An ID given twice keeps its last state.
    for (const auto& s : states) v[s.first] = Verdict{s.second, "", ""};
    return v;
}

// The expected text also pins which prerequisite is named when several did not pass: with both
// load.module and dsp.lifecycle failed, rt.process names load.module.
TEST(ValidateParts, RuleIsBlockedByAPrerequisiteThatDidNotPass) {
    struct Case {
        const char* rule;
        // A rule missing from the map was not selected, which differs from one that is present and
        // blocked.
        std::map<std::string, Verdict> verdicts;
        const char* blocked_by;
    } const cases[] = {
        // Its own prerequisite.
        {"rt.process", Verdicts({{"dsp.lifecycle", State::Fail}}), "needs dsp.lifecycle, which failed"},
        {"rt.process", Verdicts({{"dsp.lifecycle", State::Blocked}}), "needs dsp.lifecycle, which was blocked"},
        {"rt.process", Verdicts({{"dsp.lifecycle", State::Crash}}), "needs dsp.lifecycle, which crashed"},
        {"rt.process", Verdicts({{"dsp.lifecycle", State::Timeout}}), "needs dsp.lifecycle, which timed out"},
        {"rt.process", Verdicts({{"dsp.lifecycle", State::Pass}}), ""},
        // Skipped by the user, or not selected: nothing to hold back for.
        {"rt.process", Verdicts({{"dsp.lifecycle", State::Skipped}}), ""},
        {"rt.process", Verdicts({}), ""},
        // The load rules come first, for every later group.
        {"rt.process", Verdicts({{"dsp.lifecycle", State::Fail}, {"load.module", State::Fail}}),
         "needs load.module, which failed"},
        {"descriptor.module0", Verdicts({{"load.exports", State::Crash}}), "needs load.exports, which crashed"},
        {"load.module", Verdicts({{"load.exports", State::Fail}}), "needs load.exports, which failed"},
        // exceptions.entries, for every group after its own.
        {"gui.start", Verdicts({{"exceptions.entries", State::Fail}}), "needs exceptions.entries, which failed"},
        {"descriptor.module0", Verdicts({{"exceptions.entries", State::Fail}}),
         "needs exceptions.entries, which failed"},
        // ... which only watches: its crash or hang is for the rules of the entry.
        {"gui.start", Verdicts({{"exceptions.entries", State::Crash}}), ""},
        {"gui.start", Verdicts({{"exceptions.entries", State::Timeout}}), ""},
        {"gui.start", Verdicts({{"exceptions.entries", State::Blocked}}), ""},
        // The lifetime rules, for the groups after lifetime only.
        {"dsp.lifecycle", Verdicts({{"lifetime.thread", State::Fail}}), "needs lifetime.thread, which failed"},
        {"robust.leaks", Verdicts({{"lifetime.lent-use", State::Fail}}), "needs lifetime.lent-use, which failed"},
        {"factory.distinct", Verdicts({{"lifetime.thread", State::Fail}}), ""},
        {"descriptor.texts", Verdicts({{"lifetime.lent-use", State::Fail}}), ""},
        // A warning that failed is no prerequisite's failure; the rule itself may be a warning.
        {"descriptor.about-lines", Verdicts({{"descriptor.texts", State::Fail}}), "needs descriptor.texts, which failed"},
    };
    for (const Case& c : cases) {
        const Rule* rule = FindRule(c.rule);
        // A misspelt ID in the table ends the test here, before the null pointer would be
        // dereferenced.
        ASSERT_NE(rule, nullptr) << c.rule;
        EXPECT_EQ(BlockedBy(*rule, c.verdicts), c.blocked_by) << c.rule;
    }
}

// An empty check for the rules built by hand in the next test, which asks only what blocks them.
void NoCheck(const Rule&, CheckContext&, Outcome&) {}

TEST(ValidateParts, FailedWarningBlocksNothingButItsCrashDoes) {
    // No rule of the catalogue stands on a warning: one that would.
    const Rule after_warning{"gui.after-warning", Severity::Error, "", {"gui.reentrant-notify"}, NoCheck};
    // The map holds states and the rule holds only IDs, so the severity of the prerequisite has to
    // be looked up in the catalogue. That is why the prerequisite must be a real rule while the
    // dependent one can be made up.
    EXPECT_EQ(BlockedBy(after_warning, Verdicts({{"gui.reentrant-notify", State::Fail}})), "");
    EXPECT_EQ(BlockedBy(after_warning, Verdicts({{"gui.reentrant-notify", State::Crash}})),
              "needs gui.reentrant-notify, which crashed");
    EXPECT_EQ(BlockedBy(after_warning, Verdicts({{"gui.reentrant-notify", State::Blocked}})),
              "needs gui.reentrant-notify, which was blocked");
    // The other way round: the severity of the waiting rule does not matter, so a warning is held
    // back by a failed error as an error would be.
    const Rule after_error{"gui.after-error", Severity::Warning, "", {"gui.pin-change"}, NoCheck};
    EXPECT_EQ(BlockedBy(after_error, Verdicts({{"gui.pin-change", State::Fail}})),
              "needs gui.pin-change, which failed");
}

TEST(ValidateParts, SelectionKeepsTheLoadRulesAndTheCatalogueOrder) {
    const std::vector<const Rule*> gui = SelectRules({"gui.*"});
    std::vector<std::string> groups;
    for (const Rule* r : gui) groups.push_back(r->group());
    // Covers the fixed indices below and makes sure that at least one gui rule reaches the loop.
    ASSERT_GE(gui.size(), 3u);
    EXPECT_EQ(gui.front()->id, std::string("load.exports"));
    EXPECT_EQ(gui[1]->id, std::string("load.module"));
    for (size_t i = 2; i < gui.size(); ++i) EXPECT_EQ(groups[i], "gui") << gui[i]->id;

    // No globs at all means the whole catalogue.
    const std::vector<const Rule*> all = SelectRules({});
    EXPECT_EQ(all.size(), Catalogue().size());
    // Addresses are compared, not contents: the selection points into the catalogue, so
    // Catalogue() has to return the same storage on each call.
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], &Catalogue()[i]);

    // Two globs select what either matches, once, in catalogue order.
    const std::vector<const Rule*> two = SelectRules({"rt.process", "dsp.lifecycle", "dsp.life*"});
    // Two load rules and two selected ones. dsp.lifecycle matches both its own name and
    // "dsp.life*" yet appears once, and it precedes rt.process although it was asked for later.
    ASSERT_EQ(two.size(), 4u);
    EXPECT_EQ(two[2]->id, std::string("dsp.lifecycle"));
    EXPECT_EQ(two[3]->id, std::string("rt.process"));
}

TEST(ValidateParts, SkippedRulesGetTheirReasonAndDoNotRun) {
    const std::vector<const Rule*> selected = SelectRules({"gui.*"});
    std::map<std::string, Verdict> verdicts;
    const std::vector<std::string> pending =
        PendingRules(selected, "gui", {{"gui.close", "known, issue 12"}, {"dsp.lifecycle", "elsewhere"}}, verdicts);
    // PendingRules answers in two ways: it returns the IDs still to be run and writes the verdicts
    // of the skipped ones into the map.
    EXPECT_EQ(std::find(pending.begin(), pending.end(), "gui.close"), pending.end());
    EXPECT_NE(std::find(pending.begin(), pending.end(), "gui.start"), pending.end());
    // The reason given for dsp.lifecycle leaves no entry, as that rule is not in the gui group,
    // and pending rules get none yet. Checked before the lookups below, since operator[] would
    // itself insert a missing entry.
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts["gui.close"].state, State::Skipped);
    EXPECT_EQ(verdicts["gui.close"].message, "known, issue 12");
}

// The signalled flag decides whether the signal or the exit code is named. An unknown number stays
// bare, as in "signal 77" and 0xC0000135. Exit code 0 is reported as an early end too, because the
// text is for a child whose report was not complete.
TEST(ValidateParts, HowAChildEndedIsNamed) {
    struct Case {
        bool signalled;
        int signal;
        unsigned long code;
        const char* text;
    } const cases[] = {
        {true, SIGSEGV, 0, "SIGSEGV (signal 11)"},
        {true, 77, 0, "signal 77"},
        {false, 0, 0xC0000005ul, "exception 0xC0000005 (access violation)"},
        {false, 0, 0xC00000FDul, "exception 0xC00000FD (stack overflow)"},
        {false, 0, 0xC0000135ul, "exception 0xC0000135"},
        {false, 0, 3, "exit code 3 before its report was complete"},
        {false, 0, 0, "exit code 0 before its report was complete"},
    };
    for (const Case& c : cases) {
        ChildEnd end;
        end.signalled = c.signalled;
        end.signal = c.signal;
        end.exit_code = c.code;
        EXPECT_EQ(EndText(end), c.text);
    }
    ChildEnd abort;
    abort.signalled = true;
    abort.signal = SIGABRT;
    // The number is taken from the macro because SIGABRT differs between platforms, 6 on Linux and
    // 22 on Windows, while SIGSEGV is 11 on both.
    EXPECT_EQ(EndText(abort), "SIGABRT (signal " + std::to_string(SIGABRT) + ")");
}

TEST(ValidateParts, CrashTextsAreReadFromWhatTheChildPrinted) {
    // The type is what stands between the quotes, and the what() line is added when there is one.
    // Lines before and after, such as "Aborted", are left out.
    EXPECT_EQ(TerminateText("noise\nterminate called after throwing an instance of 'std::out_of_range'\n"
                            "  what():  vector::_M_range_check: __n (which is 5)\nAborted\n"),
              "a C++ exception of type std::out_of_range (what(): vector::_M_range_check: __n (which is 5))");
    EXPECT_EQ(TerminateText("terminate called after throwing an instance of 'int'\n"), "a C++ exception of type int");
    // Without the closing quote the type may be cut short, so nothing is reported rather than half
    // a name.
    EXPECT_EQ(TerminateText("terminate called after throwing an instance of 'cut"), "");
    EXPECT_EQ(TerminateText("Segmentation fault\n"), "");

    // Taken from the SUMMARY line, not from the ERROR line before it, and only up to the end of
    // that line.
    EXPECT_EQ(SanitizerText("==1==ERROR: ...\nSUMMARY: AddressSanitizer: use-after-poison f.cpp:17 in P()\n==1==\n"),
              "AddressSanitizer: use-after-poison f.cpp:17 in P()");
    // A runtime error line is kept whole with its file position, and the tool's name is put in
    // front because the line does not contain it. The carriage return is not part of the text.
    EXPECT_EQ(SanitizerText("x\r\nf.cpp:3:9: runtime error: signed integer overflow\r\nmore\n"),
              "UndefinedBehaviorSanitizer: f.cpp:3:9: runtime error: signed integer overflow");
    // Output that stops without a line end still yields its last line.
    EXPECT_EQ(SanitizerText("f.cpp:3:9: runtime error: shift"), "UndefinedBehaviorSanitizer: f.cpp:3:9: runtime error: shift");
    EXPECT_EQ(SanitizerText("nothing to see\n"), "");
}

}  // namespace
