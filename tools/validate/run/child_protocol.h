// The line protocol between a run of rules and the parent: the writer a
// group's child (or --in-process) writes its progress with, and the reader
// of what it wrote, even when the child died midway (tools/validate/README.md).
#ifndef TOOLS_VALIDATE_RUN_CHILD_PROTOCOL_H
#define TOOLS_VALIDATE_RUN_CHILD_PROTOCOL_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/toolkit/crash_frames.h"
#include "tools/validate/report/report.h"

namespace validator {

// Every line begins with the run's token, which the parent makes anew for
// each run (NewRunToken) and passes to the child: a line that module code
// writes into the report by accident (through a stale descriptor, say)
// carries no token and is passed over. It stops accidents, not a module
// written to forge lines: module code can read the token from the child's
// command line.
std::string NewRunToken();
// A run in the tool's own process (--in-process), where no other code
// writes into the text, has no token: its lines are the fields alone.
inline constexpr char kInProcessToken[] = "";

// Writes the lines into a child's report file (each flushed at once, so
// that the parent reads what a child that dies had written) or, in-process,
// a string.
class LineWriter {
public:
    LineWriter(std::FILE* file, std::string token) : file_(file), token_(std::move(token)) {}
    LineWriter(std::string* text, std::string token) : text_(text), token_(std::move(token)) {}
    explicit LineWriter(std::string* text) : LineWriter(text, kInProcessToken) {}

    void Begin(const std::string& rule);
    void Part(const std::string& name);
    void PartEnd(const std::string& name);
    // Tabs and line breaks in the message become spaces. The verdict's
    // seconds go on a line of their own just before.
    void End(const std::string& rule, const Verdict& verdict);
    void Done();
    // The rule was about to make call `call_text`, the hung call `which`
    // of those the child was given, and the child stopped there.
    void Hung(const std::string& rule, size_t which, const std::string& call_text);

private:
    void Write(const std::string& line);
    std::FILE* file_ = nullptr;
    std::string* text_ = nullptr;
    std::string token_;
};

// The beginning of the line that gives the module frames of a crash; the
// child's crash handler writes it, the word (toolkit::WriteCrashFramesWord)
// and a line break (tools/validate/run/child_crash.h).
std::string FramesLineStart(const std::string& token);

// What the lines of one run say.
struct RunLines {
    std::vector<std::pair<std::string, Verdict>> ended;  // the verdicts, in order (no repeat hints)
    std::string running;    // a rule that began and did not end
    bool in_setup = false;  // the running rule was in its setup
    bool done = false;
    // A `hung` line: the rule that stopped before a call known to hang,
    // which of those calls, and the call it was about to make.
    std::string hung_rule;
    size_t hung_which = 0;
    std::string hung_call;
    // A `frames` line: the module frames of the crash that ended the child.
    toolkit::CrashFrames frames;
};

// Reads what a run with this token wrote; lines it cannot read (another
// token or none, an unknown keyword, a missing field, an unknown state) are
// passed over.
RunLines ReadLines(const std::string& text, const std::string& token);
inline RunLines ReadLines(const std::string& text) { return ReadLines(text, kInProcessToken); }

}  // namespace validator

#endif  // TOOLS_VALIDATE_RUN_CHILD_PROTOCOL_H
