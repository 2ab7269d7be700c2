// The verdicts of a validation run and the three forms of its report: text,
// JSON and JUnit XML. The reports are built from the verdicts alone, and are
// well formed whatever bytes a module's texts put into the messages.
#ifndef TOOLS_VALIDATE_REPORT_REPORT_H
#define TOOLS_VALIDATE_REPORT_REPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/validate/check/options.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

enum class State { Pass, Fail, Skipped, Blocked, Crash, Timeout };

const char* StateName(State s);
bool ParseState(const std::string& text, State* s);
// A fail, a crash or a timeout: what a repeat hint is looked for.
constexpr bool IsFailure(State s) { return s == State::Fail || s == State::Crash || s == State::Timeout; }

struct Verdict {
    State state = State::Pass;
    std::string message;  // findings, a note, the skip reason, or what crashed
    std::string repeat;   // after a failure: the command that reproduces it, and what that says
    double seconds = 0;   // how long the rule ran (its setup included)
    // A fail that is a warning whatever the rule's severity (an error only
    // with --strict): the framework's check reports made by module code
    // while a rule that otherwise passed ran.
    bool warning = false;
};

// What the report says about the run as a whole.
struct RunFacts {
    std::string file;
    uint64_t seed = 0;
    int rounds = kDefaultRounds;
    bool strict = false;
    bool in_process = false;
    std::vector<const Rule*> rules;             // the rules reported, in catalogue order
    std::map<std::string, Verdict> verdicts;    // by rule ID, one for each of `rules`
    std::map<std::string, std::string> notes;   // by group: a crash, a timeout or a failed setup
    int exit_code = 0;
    double seconds = 0;   // the whole run
    bool colour = false;  // the text report's verdicts in colour
};

struct Tally {
    int passed = 0, failed = 0, warnings = 0, crashed = 0, timeouts = 0, blocked = 0, skipped = 0, total = 0;
};

// Whether this verdict of this rule fails the run.
bool FailsRun(const Rule& r, const Verdict& v, bool strict);
// The verdict as the reports name it: StateName, except "warn" for a failed
// warning that does not fail the run.
const char* VerdictName(const Rule& r, const Verdict& v, bool strict);
Tally Count(const RunFacts& facts);

std::string TextReport(const RunFacts& facts);
std::string JsonReport(const RunFacts& facts);
std::string JunitReport(const RunFacts& facts);

// For a report of several modules (sem-host validate FILE|DIR...): the
// JUnit document around `suites` (its counts `all`), one module's suite of
// every rule reported (named by its file), and the line of the text report
// that gives one module's result ("FAILED (exit code 1)").
std::string JunitDocument(const std::string& name, const Tally& all, double seconds, const std::string& suites);
std::string JunitModuleSuite(const RunFacts& facts);
std::string ResultLine(const RunFacts& facts);

// Text for XML character data and attribute values: UTF-8 as it is, other
// bytes from 0x80 up as their Latin-1 code points (tools/toolkit/utf8.h),
// control characters that XML cannot carry as "\xNN", markup characters as
// entities.
std::string XmlText(const std::string& bytes);

}  // namespace validator

#endif  // TOOLS_VALIDATE_REPORT_REPORT_H
