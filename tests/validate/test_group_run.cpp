// sem-host validate on a module that hangs in its first GUI notification:
// the hang is waited for once in the whole run (later children stop before
// the call that hung, the repeat hint included), and the report names the
// call. A hang at the default timeout thus costs one timeout, not one per
// rule that drives the entry. Also the progress lines that --progress
// writes on stderr, one per group, while the JSON report stays whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process/child_process.h"
#include "tools/toolkit/whole_file.h"
#include "tools/validate/rules/catalogue.h"
#include "tools/validate/run/group_child.h"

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
    const ToolRun run = Validate({std::string(SE_FIXTURE_DIR) + "/fx_gui_hang.sem", "--json", "--timeout", "1",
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

}  // namespace
