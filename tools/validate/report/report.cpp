// The three forms of a validation report, built from the verdicts alone.
#include "tools/validate/report/report.h"

#include <cmath>
#include <cstdio>

#include "tools/toolkit/control_bytes.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/json_writer.h"
#include "tools/toolkit/tool_version.h"
#include "tools/toolkit/utf8.h"

namespace validator {

namespace {

// Keeps the order of f.rules. The pointers are borrowed from there, and a group without selected
// rules gives an empty list, which the report writers skip.
std::vector<const Rule*> InGroup(const RunFacts& f, const std::string& group) {
    std::vector<const Rule*> in;
    for (const Rule* r : f.rules)
        if (r->group() == group) in.push_back(r);
    return in;
}

// Each rule lands in exactly one count besides total, so the seven others add up to it. Every rule
// needs an entry in f.verdicts, since at() throws for a missing one.
Tally CountRules(const RunFacts& f, const std::vector<const Rule*>& rules) {
    Tally t;
    for (const Rule* r : rules) {
        const Verdict& v = f.verdicts.at(r->id);
        ++t.total;
        switch (v.state) {
            case State::Pass: ++t.passed; break;
            // The same failed verdict can land in either count: a rule below error severity is a
            // warning in a normal run and a failure with --strict.
            case State::Fail: (FailsRun(*r, v, f.strict) ? t.failed : t.warnings)++; break;
            case State::Skipped: ++t.skipped; break;
            case State::Blocked: ++t.blocked; break;
            case State::Crash: ++t.crashed; break;
            case State::Timeout: ++t.timeouts; break;
        }
    }
    return t;
}

// The worst outcome names the group: crash, then timeout, then fail. Three passes, one failure and
// one crash give "crash". A group whose only failures are warnings is a "pass", because any_ran is
// set while fail is not.
std::string GroupVerdict(const RunFacts& f, const std::vector<const Rule*>& rules) {
    bool crash = false, timeout = false, fail = false, any_ran = false;
    for (const Rule* r : rules) {
        const Verdict& v = f.verdicts.at(r->id);
        crash |= v.state == State::Crash;
        timeout |= v.state == State::Timeout;
        fail |= FailsRun(*r, v, f.strict);
        any_ran |= v.state == State::Pass || v.state == State::Fail;
    }
    if (crash || timeout || fail || any_ran) return crash ? "crash" : timeout ? "timeout" : fail ? "fail" : "pass";
    const Tally t = CountRules(f, rules);
    // Reached only when no rule passed, failed, crashed or timed out. A mix of blocked and skipped
    // rules matches neither total and becomes "not run". An empty list would read as "blocked", so
    // callers leave empty groups out before.
    return t.blocked == t.total ? "blocked" : t.skipped == t.total ? "skipped" : "not run";
}

// "4 passed, 1 crashed, 2 blocked": the counts that are not 0.
std::string CountsText(const Tally& t) {
    std::string s;
    const auto add = [&s](int n, const char* what) {
        if (n == 0) return;
        if (!s.empty()) s += ", ";
        s += std::to_string(n) + " " + what;
    };
    add(t.passed, "passed");
    add(t.failed, "failed");
    add(t.warnings, t.warnings == 1 ? "warning" : "warnings");
    add(t.crashed, "crashed");
    add(t.timeouts, "timed out");
    add(t.blocked, "blocked");
    add(t.skipped, "skipped");
    return s;
}

// The message every rule of the group was blocked with, or "" when they
// were not all blocked or not all for the same reason.
std::string CommonBlock(const RunFacts& f, const std::vector<const Rule*>& rules) {
    std::string message;
    for (const Rule* r : rules) {
        const Verdict& v = f.verdicts.at(r->id);
        // The first rule has no message before it to compare with, so only its state is checked.
        // Each later rule is compared with its neighbour, which is enough to make all of them
        // equal.
        if (v.state != State::Blocked || (r != rules.front() && v.message != message)) return "";
        message = v.message;
    }
    return message.empty() ? "" : message;
}

// The terminal's colours of the verdict labels: failures red, warnings
// yellow, passes green, what did not run dim.
const char* LabelColour(State s, bool fails) {
    // There is no default case, so that a compiler can warn when a new state has no colour yet.
    switch (s) {
        case State::Pass: return "\033[32m";
        case State::Fail: return fails ? "\033[1;31m" : "\033[33m";
        case State::Crash:
        case State::Timeout: return "\033[1;31m";
        case State::Skipped:
        case State::Blocked: return "\033[2m";
    }
    return "";
}
const char kColourEnd[] = "\033[0m";

// Seconds to the millisecond: "0.012".
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}
// Rounds to whole milliseconds but keeps a number, where Seconds gives text: 1.23456 becomes 1235
// / 1000, so 1.235.
float JsonSeconds(double seconds) { return static_cast<float>(std::round(seconds * 1000) / 1000); }

// Writes the counts that are 0 too, unlike CountsText, so a reader of the JSON finds the same keys
// for every group and for the summary.
void WriteTally(toolkit::JsonWriter& w, const char* key, const Tally& t) {
    w.Key(key).BeginObject(true);
    w.Key("total").Int(t.total).Key("passed").Int(t.passed).Key("failed").Int(t.failed);
    w.Key("warnings").Int(t.warnings).Key("crashed").Int(t.crashed).Key("timeouts").Int(t.timeouts);
    w.Key("blocked").Int(t.blocked).Key("skipped").Int(t.skipped);
    w.EndObject();
}

// The exit code decides first, and the counts matter only for a code that is none of these three.
// Failed and crashed rules are not listed further down, so the caller must pass the code that fits
// the tally. With 20 rules, 17 passed, 1 warning and 2 skipped, the text is "clean: 17 of 20 rules
// passed, 1 warning, 2 skipped".
std::string ResultText(const Tally& t, int code) {
    if (code == toolkit::kExitNotModule) return "NOT LOADABLE";
    if (code == toolkit::kExitModuleFault) return "CRASH OR TIMEOUT";
    if (code == toolkit::kExitRuleFailures) return "FAILED";
    if (t.passed == t.total) return "all " + std::to_string(t.total) + " rules passed";
    std::string s = "clean: " + std::to_string(t.passed) + " of " + std::to_string(t.total) + " rules passed";
    if (t.warnings) s += ", " + std::to_string(t.warnings) + (t.warnings == 1 ? " warning" : " warnings");
    if (t.skipped) s += ", " + std::to_string(t.skipped) + " skipped";
    if (t.blocked) s += ", " + std::to_string(t.blocked) + " blocked";
    return s;
}

std::string TallyText(const Tally& t) {
    return std::to_string(t.total) + " rules: " + std::to_string(t.passed) + " passed, " + std::to_string(t.failed) +
           " failed, " + std::to_string(t.warnings) + " warnings, " + std::to_string(t.crashed) + " crashed, " +
           std::to_string(t.timeouts) + " timed out, " + std::to_string(t.blocked) + " blocked, " +
           std::to_string(t.skipped) + " skipped";
}

// Labels for the text report only. Capitals mark what needs attention, while the JSON report takes
// its words from VerdictName.
const char* Label(const Rule& r, const Verdict& v, bool strict) {
    switch (v.state) {
        case State::Pass: return "pass";
        case State::Fail: return FailsRun(r, v, strict) ? "FAIL" : "WARN";
        case State::Skipped: return "skipped";
        case State::Blocked: return "blocked";
        case State::Crash: return "CRASH";
        case State::Timeout: return "TIMEOUT";
    }
    return "?";
}

}  // namespace

// These words appear in the JSON report and are what ParseState accepts, so changing one changes
// both.
const char* StateName(State s) {
    switch (s) {
        case State::Pass: return "pass";
        case State::Fail: return "fail";
        case State::Skipped: return "skipped";
        case State::Blocked: return "blocked";
        case State::Crash: return "crash";
        case State::Timeout: return "timeout";
    }
    return "?";
}

// The match is exact, case included. On false, *s keeps its old value. The list of states is
// written out here, so a new state has to be added to it as well as to StateName, or its word
// cannot be read back.
bool ParseState(const std::string& text, State* s) {
    for (State c : {State::Pass, State::Fail, State::Skipped, State::Blocked, State::Crash, State::Timeout})
        if (text == StateName(c)) {
            *s = c;
            return true;
        }
    return false;
}

// Covers State::Fail alone: a crash or timeout gives false here, and a caller that counts those as
// failing has to add them. An error-severity rule fails the run unless its verdict is marked as a
// warning. With strict, every failed verdict does, whatever its severity or mark.
bool FailsRun(const Rule& r, const Verdict& v, bool strict) {
    return v.state == State::Fail && ((r.severity == Severity::Error && !v.warning) || strict);
}

// Only a failure that does not fail the run gets a word of its own, "warn", which ParseState does
// not know.
const char* VerdictName(const Rule& r, const Verdict& v, bool strict) {
    return v.state == State::Fail && !FailsRun(r, v, strict) ? "warn" : StateName(v.state);
}

Tally Count(const RunFacts& facts) { return CountRules(facts, facts.rules); }

std::string TextReport(const RunFacts& f) {
    std::string s = "sem-host validate " + f.file + "\n";
    s += "seed " + std::to_string(f.seed) + " (repeat with --seed " + std::to_string(f.seed) + "), " +
         std::to_string(f.rounds) + " rounds" + (f.strict ? ", strict" : "") + (f.in_process ? ", in-process" : "") +
         "\n";
    const std::vector<std::string>& groups = Groups();
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        const std::string& g = groups[gi];
        const std::vector<const Rule*> in = InGroup(f, g);
        if (in.empty()) continue;
        // Groups whose rules are all blocked for one reason (the file cannot
        // be loaded, ...) take one line together.
        const std::string block = CommonBlock(f, in);
        // A group with a note keeps its own section, because the shared line has no place for the
        // note.
        if (!block.empty() && !f.notes.count(g)) {
            std::string last = g;
            size_t rules = in.size();
            size_t next = gi + 1;
            // Looks ahead for neighbours blocked with the same message. A group without selected
            // rules is stepped over and does not end the run. A different message, a rule that is
            // not blocked or a note does.
            for (; next < groups.size(); ++next) {
                const std::vector<const Rule*> more = InGroup(f, groups[next]);
                if (more.empty()) continue;
                if (CommonBlock(f, more) != block || f.notes.count(groups[next])) break;
                last = groups[next];
                rules += more.size();
            }
            // The ++gi of the outer loop moves on to next. If groups 2 to 4 share the line, next
            // stops at 5, gi becomes 4 and the loop goes on with 5.
            gi = next - 1;
            const std::string label = "blocked";
            // last names the final group that had rules, so a stepped-over group at the end does
            // not show in the range. A single group is written without the dots.
            s += "\n[" + g + (last == g ? "" : " .. " + last) + "] " + std::to_string(rules) +
                 (rules == 1 ? " rule " : " rules ") +
                 (f.colour ? LabelColour(State::Blocked, false) + label + kColourEnd : label) + ": " + block + "\n";
            continue;
        }
        const Tally t = CountRules(f, in);
        s += "\n[" + g + "] " + GroupVerdict(f, in);
        // The counts are left out when every rule passed, since the word "pass" then says it all.
        if (t.passed != t.total) s += ": " + CountsText(t);
        auto note = f.notes.find(g);
        if (note != f.notes.end()) s += " (" + note->second + ")";
        s += "\n";
        for (const Rule* r : in) {
            const Verdict& v = f.verdicts.at(r->id);
            const std::string label = Label(*r, v, f.strict);
            char line[160];
            // Pads the label to 8 and the rule ID to 34 columns, so messages line up for IDs up to
            // that length. Where no message follows, the loop further down trims the padding
            // again.
            std::snprintf(line, sizeof line, "%-8s %-34s", label.c_str(), r->id);
            std::string text = line;
            // The colour goes in after the padding, because the escape bytes would otherwise count
            // towards the 8 columns. substr drops the plain label and keeps the spaces behind it.
            if (f.colour)
                text = LabelColour(v.state, FailsRun(*r, v, f.strict)) + label + kColourEnd + text.substr(label.size());
            s += "  " + text;
            if (!v.message.empty()) {
                // A skipped rule states its reason and a failed one its severity. The other states
                // show the bare message, since their label already tells what happened.
                if (v.state == State::Skipped) s += " reason: ";
                else if (v.state == State::Fail) s += std::string(" ") + SeverityName(r->severity) + ": ";
                else s += " ";
                s += v.message;
            }
            while (!s.empty() && s.back() == ' ') s.pop_back();
            s += "\n";
            if (!v.repeat.empty()) s += "           repeat: " + v.repeat + "\n";
        }
    }
    const Tally t = Count(f);
    s += "\nsummary: " + TallyText(t) + "\nresult: " + ResultText(t, f.exit_code) + " (exit code " +
         std::to_string(f.exit_code) + ")\n";
    return s;
}

std::string JsonReport(const RunFacts& f) {
    std::string out;
    toolkit::JsonWriter w(out);
    w.BeginObject();
    toolkit::WriteVersionKeys(w);
    w.Key("file").String(f.file);
    w.Key("seed").Uint(f.seed);
    w.Key("rounds").Int(f.rounds);
    w.Key("strict").Bool(f.strict);
    w.Key("inProcess").Bool(f.in_process);
    w.Key("seconds").Float(JsonSeconds(f.seconds));
    w.Key("groups").BeginArray();
    for (const std::string& g : Groups()) {
        const std::vector<const Rule*> in = InGroup(f, g);
        if (in.empty()) continue;
        w.BeginObject(true).Key("name").String(g).Key("verdict").String(GroupVerdict(f, in));
        auto note = f.notes.find(g);
        // The key is written even without a note, as an empty string, so a reader need not test
        // for it.
        w.Key("detail").String(note == f.notes.end() ? "" : note->second);
        WriteTally(w, "counts", CountRules(f, in));
        w.EndObject();
    }
    w.EndArray();
    w.Key("rules").BeginArray();
    for (const Rule* r : f.rules) {
        const Verdict& v = f.verdicts.at(r->id);
        w.BeginObject(true);
        w.Key("id").String(r->id).Key("group").String(r->group()).Key("severity").String(SeverityName(r->severity));
        w.Key("verdict").String(VerdictName(*r, v, f.strict));
        // FailsRun answers only for failed verdicts, so crashes and timeouts are added here. A
        // blocked or skipped rule gives false.
        w.Key("failsRun").Bool(FailsRun(*r, v, f.strict) || v.state == State::Crash || v.state == State::Timeout);
        // The key depends on the verdict: a skipped rule has "reason" and no "message", every
        // other rule the reverse.
        w.Key(v.state == State::Skipped ? "reason" : "message").String(v.message);
        w.Key("repeat").String(v.repeat);
        w.Key("seconds").Float(JsonSeconds(v.seconds));
        w.EndObject();
    }
    w.EndArray();
    const Tally t = Count(f);
    WriteTally(w, "summary", t);
    w.Key("result").String(ResultText(t, f.exit_code));
    w.Key("exitCode").Int(f.exit_code);
    w.EndObject();
    return out;
}

// Escapes for attribute values and element text alike, which is why both kinds of quote are
// replaced too. The input may hold any bytes, such as a message taken from module output.
std::string XmlText(const std::string& bytes) {
    std::string s;
    for (size_t at = 0; at < bytes.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(bytes[at]);
        uint32_t cp = 0;
        if (c > toolkit::kDel) {
            // A whole UTF-8 sequence is copied unchanged. The loop's own ++at takes the last step:
            // for three bytes at 5, at becomes 7 and then 8. A length of 0 means no sequence
            // starts here, and only this one byte is converted.
            if (const size_t length = toolkit::Utf8Sequence(bytes, at, &cp)) {
                s.append(bytes, at, length);
                at += length - 1;
            } else {
                toolkit::AppendLatin1Byte(c, s);
            }
            continue;
        }
        switch (c) {
            case '<': s += "&lt;"; break;
            case '>': s += "&gt;"; break;
            case '&': s += "&amp;"; break;
            case '"': s += "&quot;"; break;
            case '\'': s += "&apos;"; break;
            // An XML parser turns a raw tab or line break inside an attribute into a space.
            // Written as character references, they reach the reader unchanged.
            case '\t': s += "&#9;"; break;
            case '\n': s += "&#10;"; break;
            case '\r': s += "&#13;"; break;
            default:
                // XML 1.0 does not allow most control characters, not even as references, so they
                // are spelled out as visible text: the escape byte becomes the four characters
                // \x1b.
                if (toolkit::IsControlByte(c)) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\x%02x", c);
                    s += esc;
                } else {
                    s += static_cast<char>(c);
                }
        }
    }
    return s;
}

namespace {

// The run's settings, in every suite: what repeats it.
std::string JunitProperties(const RunFacts& f) {
    return "    <properties>\n"
           "      <property name=\"seed\" value=\"" + std::to_string(f.seed) + "\"/>\n"
           "      <property name=\"rounds\" value=\"" + std::to_string(f.rounds) + "\"/>\n"
           "      <property name=\"strict\" value=\"" + std::string(f.strict ? "true" : "false") + "\"/>\n"
           "      <property name=\"toolVersion\" value=\"" + XmlText(toolkit::ToolVersion()) + "\"/>\n"
           "    </properties>\n";
}

// The test cases of `in`, one line each.
std::string JunitCases(const RunFacts& f, const std::vector<const Rule*>& in) {
    std::string body;
    for (const Rule* r : in) {
        const std::string g = r->group();
        const Verdict& v = f.verdicts.at(r->id);
        // The group goes into classname, so a test viewer can still sort by group where one suite
        // holds all rules, as in JunitModuleSuite.
        body += "    <testcase classname=\"validate." + g + "\" name=\"" + r->id + "\" time=\"" +
                Seconds(v.seconds) + "\">";
        std::string m = v.message;
        // The repeat hint is joined on before the escaping, so that both parts are escaped exactly
        // once. JUnit has no field for it, hence its place in the message.
        if (IsFailure(v.state) && !v.repeat.empty()) m += "; repeat: " + v.repeat;
        m = XmlText(m);
        switch (v.state) {
            case State::Pass: break;
            case State::Fail:
                // A warning is written as output of a passing test. JunitCounts leaves warnings
                // out of its failures, so the elements and the numbers agree.
                if (FailsRun(*r, v, f.strict))
                    body += "<failure type=\"" + std::string(SeverityName(r->severity)) + "\" message=\"" + m +
                            "\"/>";
                else body += "<system-out>warning: " + m + "</system-out>";
                break;
            case State::Skipped: body += "<skipped message=\"" + m + "\"/>"; break;
            // JUnit knows no blocked state. Such a rule counts as skipped, here and in
            // JunitCounts, and the prefix keeps the two apart for a reader.
            case State::Blocked: body += "<skipped message=\"blocked: " + m + "\"/>"; break;
            case State::Crash: body += "<error type=\"crash\" message=\"" + m + "\"/>"; break;
            case State::Timeout: body += "<error type=\"timeout\" message=\"" + m + "\"/>"; break;
        }
        body += "</testcase>\n";
    }
    return body;
}

// A suite's counts: tests, failures, errors and skipped.
std::string JunitCounts(const Tally& t) {
    // Four attributes have to hold seven counts: crashes and timeouts become errors, blocked rules
    // join the skipped ones. Passes and warnings show only as the rest: of 10 tests with 1
    // failure, 1 error and 2 skipped, 6 passed or warned.
    return "tests=\"" + std::to_string(t.total) + "\" failures=\"" + std::to_string(t.failed) + "\" errors=\"" +
           std::to_string(t.crashed + t.timeouts) + "\" skipped=\"" + std::to_string(t.skipped + t.blocked) + "\"";
}

}  // namespace

std::string JunitReport(const RunFacts& f) {
    std::string body;
    const Tally all = Count(f);
    const std::string properties = JunitProperties(f);
    for (const std::string& g : Groups()) {
        const std::vector<const Rule*> in = InGroup(f, g);
        if (in.empty()) continue;
        const Tally t = CountRules(f, in);
        double seconds = 0;
        // A suite's time is the sum of its rules' times, while the document carries the time of
        // the whole run, so the suites need not add up to it.
        for (const Rule* r : in) seconds += f.verdicts.at(r->id).seconds;
        body += "  <testsuite name=\"" + g + "\" " + JunitCounts(t) + " time=\"" + Seconds(seconds) + "\">\n" +
                properties + JunitCases(f, in) + "  </testsuite>\n";
    }
    return JunitDocument("sem-host validate " + f.file, all, f.seconds, body);
}

// Escapes name itself but inserts suites as it stands. Callers pass a plain name and finished XML,
// and all must be the tally over those same suites.
std::string JunitDocument(const std::string& name, const Tally& all, double seconds, const std::string& suites) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"" + XmlText(name) + "\" " +
           JunitCounts(all) + " time=\"" + Seconds(seconds) + "\">\n" + suites + "</testsuites>\n";
}

// Puts all rules of one module into a single suite, in the order of f.rules. The result is a
// fragment without the XML header, of the kind JunitDocument takes as suites.
std::string JunitModuleSuite(const RunFacts& f) {
    return "  <testsuite name=\"" + XmlText(f.file) + "\" " + JunitCounts(Count(f)) + " time=\"" +
           Seconds(f.seconds) + "\">\n" + JunitProperties(f) + JunitCases(f, f.rules) + "  </testsuite>\n";
}

// Has the same wording as the last line of TextReport, without its "result: " and the line feed.
std::string ResultLine(const RunFacts& f) {
    return ResultText(Count(f), f.exit_code) + " (exit code " + std::to_string(f.exit_code) + ")";
}

}  // namespace validator
