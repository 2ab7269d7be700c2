// sem-host validate on a module that hangs in its first GUI notification:
// the hang is waited for once in the whole run (later children stop before
// the call that hung, the repeat hint included), and the report names the
// call. A hang at the default timeout thus costs one timeout, not one per
// rule that drives the entry. Also the progress lines that --progress
// writes on stderr, one per group, while the JSON report stays whole; and
// the verdict of the rule a child ended early in (CulpritVerdict), a crash
// against a hang, in a call, in a setup, in a rule that only watches.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process/child_process.h"
#include "tools/toolkit/whole_file.h"
#include "tools/validate/rules/catalogue.h"
#include "tools/validate/run/group_child.h"
#include "tools/validate/run/group_run.h"
#include "tools/validate/run/rule_runner.h"
#include "se_sdk2/se_abi.h"
#include "tests/support/case_name.h"

namespace {

using toolkit::ReadWholeFile;
using validator::TempFilePath;

struct ToolRun {
    unsigned long code = 0;
    std::string out, err;
};

ToolRun Validate(const std::vector<std::string>& args) {
    seprocess::Streams streams;
    streams.output = TempFilePath();
    streams.error = TempFilePath();
    std::vector<std::string> command = {SEM_HOST_FILE, "validate"};
    command.insert(command.end(), args.begin(), args.end());
    seprocess::Child child;
    const seprocess::StartError error = child.Start(command, streams);
    EXPECT_FALSE(error.failed) << error.reason;
    child.Wait();
    ToolRun run;
    run.code = child.end().code;
    run.out = ReadWholeFile(streams.output);
    run.err = ReadWholeFile(streams.error);
    std::remove(streams.output.c_str());
    std::remove(streams.error.c_str());
    return run;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ValidateHang, AHangIsWaitedForOnceAndItsCallNamed) {
    // A timeout that no sound rule meets on a loaded machine under Wine (its
    // long sessions take some half a second there), so that the one wait is
    // the hang's.
    const ToolRun run = Validate({std::string(SE_FIXTURE_DIR) + "/fx_gui_hang.sem", "--json", "--timeout", "3",
                                  "--seed", "3", "--progress"});
    EXPECT_EQ(run.code, 4u) << run.err;
    nlohmann::json report;
    ASSERT_NO_THROW(report = nlohmann::json::parse(run.out)) << run.out;
    const std::string call = "GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, pin 0)";
    int waited = 0, naming = 0, timeouts = 0;
    std::string messages;
    for (const auto& rule : report["rules"]) {
        const std::string message = rule.value("message", rule.value("reason", std::string()));
        messages += rule["id"].get<std::string>() + ": " + message + "\n";
        // A child killed after the timeout: the one wait of the run.
        waited += static_cast<int>(Count(message, "the child was killed"));
        naming += message.find(call) != std::string::npos;
        timeouts += rule["verdict"] == "timeout";
    }
    EXPECT_EQ(waited, 1) << messages;
    // The rule that waited (it only watches) and every rule that stopped
    // before the call name it; one of those has the timeout.
    EXPECT_GE(naming, 2) << messages;
    EXPECT_EQ(timeouts, 1) << messages;
    EXPECT_NE(messages.find("gui.pin-change: the module hangs in " + call + ", call "), std::string::npos) << messages;
    // The repeat hint was checked too, without waiting again.
    EXPECT_NE(run.out.find("--only gui.pin-change --seed 3"), std::string::npos) << run.out;
}

TEST(ValidateHang, ProgressShowsEachGroupOnStderr) {
    const ToolRun run = Validate({SE_MODULE_FILE, "--json", "--progress", "--only", "descriptor.*", "--seed", "1"});
    EXPECT_EQ(run.code, 0u) << run.err;
    EXPECT_NO_THROW(nlohmann::json::parse(run.out)) << run.out;
    // The load rules always run; the other groups have no rule selected.
    std::vector<std::string> lines;
    for (size_t at = 0; at < run.err.size();) {
        size_t end = run.err.find('\n', at);
        if (end == std::string::npos) end = run.err.size();
        std::string l = run.err.substr(at, end - at);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.rfind("sem-host validate: [", 0) == 0) lines.push_back(l);
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0].rfind("sem-host validate: [load] 2 of 2 rules done, ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("sem-host validate: [descriptor] ", 0), 0u) << lines[1];
    for (const std::string& l : lines) EXPECT_EQ(l.substr(l.size() - 2), " s") << l;
    EXPECT_EQ(run.out.find("rules done"), std::string::npos);
    // Without --progress and with --json nothing is shown.
    const ToolRun quiet = Validate({SE_MODULE_FILE, "--json", "--only", "descriptor.*", "--seed", "1"});
    EXPECT_EQ(quiet.err.find("rules done"), std::string::npos) << quiet.err;
}

// ---------------------------------------------------------------------------
// The verdict of the rule a child ended early in

enum class Ending { Segfault, Abort, Killed };
// How long the call it was in had run, as a share of the rule's time.
enum class CallTime { None, Short, Half, Whole };

struct CulpritCase {
    const char* name;
    const char* rule;
    bool in_setup;
    Ending ending;
    bool in_call;
    CallTime call_time;
    const char* output;  // what the child printed
    validator::State state;
    // The message, with {where} the call (WatchedCallText) and {end} how the
    // child ended (EndText, or the timeout's text); for a setup, f.failed_setup.
    const char* message;
    bool hang_noted;  // f.hangs has the call
};
void PrintTo(const CulpritCase& c, std::ostream* os) { *os << c.name; }

using validator::State;
const char kKilled[] = "no answer within 10 s; the child was killed";

const CulpritCase kCulprits[] = {
    {"a crash in a call", "gui.pin-change", false, Ending::Segfault, true, CallTime::Short, "", State::Crash,
     "the module crashed in {where}: {end}", false},
    {"a hang in a call", "gui.pin-change", false, Ending::Killed, true, CallTime::Whole, "", State::Timeout,
     "the module hangs in {where}: {end}", true},
    {"a call that took half the time hangs", "gui.pin-change", false, Ending::Killed, true, CallTime::Half, "",
     State::Timeout, "the module hangs in {where}: {end}", true},
    {"a rule slow over many calls hangs in none", "gui.pin-change", false, Ending::Killed, true, CallTime::Short, "",
     State::Timeout, "{end} (module code was running {where})", false},
    {"a timeout outside module code", "gui.pin-change", false, Ending::Killed, false, CallTime::Whole, "",
     State::Timeout, "{end}", false},
    {"a crash outside module code", "gui.pin-change", false, Ending::Segfault, false, CallTime::None, "",
     State::Crash, "{end}", false},
    {"a watching rule's crash", "signals.finite-output", false, Ending::Segfault, true, CallTime::Short, "",
     State::Blocked,
     "the module crashes before this could be seen (in {where}: {end}); the rules that drive that entry report it",
     false},
    {"a watching rule's hang", "signals.finite-output", false, Ending::Killed, true, CallTime::Whole, "",
     State::Blocked,
     "the module hangs before this could be seen (in {where}: {end}); the rules that drive that entry report it",
     true},
    {"a crash in the setup", "gui.pin-change", true, Ending::Segfault, true, CallTime::Short, "", State::Blocked,
     "{setup}, which crashed: the module crashed in {where}: {end}", false},
    {"a hang in the setup", "gui.pin-change", true, Ending::Killed, true, CallTime::Whole, "", State::Blocked,
     "{setup}, which hung (the module hangs in {where}: {end})", true},
    {"an exception the runtime reported", "gui.pin-change", false, Ending::Abort, true, CallTime::Short,
     "terminate called after throwing an instance of 'std::out_of_range'\n  what():  vector\n", State::Fail,
     "a C++ exception of type std::out_of_range (what(): vector) left module code; the module's C++ runtime ended "
     "the process (the module crashed in {where}: {end})",
     false},
    {"lent memory used, as a sanitizer reports it", "lifetime.lent-use", false, Ending::Abort, true, CallTime::Short,
     "==1==ERROR\nSUMMARY: AddressSanitizer: use-after-poison f.cpp:3 in P()\n", State::Fail,
     "module code used memory the host lent and had taken back: AddressSanitizer: use-after-poison f.cpp:3 in P()",
     false},
};

std::string Filled(std::string text, const std::string& where, const std::string& end) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{where}", where}, {"{end}", end},
                                     {"{setup}", validator::kPinTableSetup}}) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

class CulpritVerdicts : public ::testing::TestWithParam<CulpritCase> {};

TEST_P(CulpritVerdicts, TellACrashFromAHangAndNameTheCall) {
    const CulpritCase& c = GetParam();
    validator::Options o;
    o.timeout_s = 10;
    ASSERT_EQ(o.RuleTimeout(), 10);
    validator::ChildEnd end;
    end.timed_out = c.ending == Ending::Killed;
    end.signalled = !end.timed_out;
    end.signal = c.ending == Ending::Segfault ? 11 : 6;
    validator::WatchedState state;
    state.in_call = c.in_call;
    state.call_known = true;
    state.call.half = standin::Half::Gui;
    state.call.entry = standin::Entry::Dispatcher;
    state.call.opcode = GUIOP_PIN_CHANGED;
    state.call.index = 0;
    state.in_setup = c.in_setup;
    state.rule_calls = 3;
    const int64_t whole = 10 * 1000;
    state.call_ms = c.call_time == CallTime::Whole ? whole : c.call_time == CallTime::Half ? whole / 2
                    : c.call_time == CallTime::Short ? 5 : 0;
    validator::Findings f;
    const validator::Verdict v =
        validator::CulpritVerdict(o, "gui", c.rule, c.in_setup, end, c.output, state, f);
    const std::string where = validator::WatchedCallText(state);
    ASSERT_EQ(where.empty(), !c.in_call) << where;
    const std::string expected = Filled(c.message, where, end.timed_out ? kKilled : validator::EndText(end));
    EXPECT_EQ(v.state, c.state) << validator::StateName(v.state) << ": " << v.message;
    if (c.in_setup) {
        EXPECT_EQ(f.failed_setup, expected);
        EXPECT_EQ(v.message, expected);
        EXPECT_TRUE(f.setup_crashed);
    } else {
        EXPECT_EQ(v.message, expected);
    }
    ASSERT_EQ(f.hangs.size(), c.hang_noted ? 1u : 0u);
    if (c.hang_noted) {
        EXPECT_EQ(f.hangs[0].rule, c.rule);
        EXPECT_EQ(f.hangs[0].call.opcode, GUIOP_PIN_CHANGED);
        // A rule that only watches leaves the timeout to a rule that drives the call.
        const validator::Rule* rule = validator::FindRule(c.rule);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(f.hangs[0].reported, c.in_setup || !rule->watches_only);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CulpritVerdicts, ::testing::ValuesIn(kCulprits), CaseNamed());

}  // namespace
