// The lines a run of rules writes as it goes and the parent reads back: one
// line before a rule runs, one around its setup, one with its verdict, one
// at the end. A child that dies leaves a rule begun without its verdict,
// and a torn last line at most. The writer and the reader share one table
// of keywords (child_protocol.cpp).
//
//   begin    RULE
//   part     NAME                    the running rule's setup begins
//   part-end NAME                    ... and ends
//   end      RULE STATE MESSAGE      the verdict (StateName); MESSAGE on one line
//   done                             every rule has its verdict
//
// Fields are separated by one tab; a line ends with a line feed (a carriage
// return before it is dropped). MESSAGE, the last field, keeps any tab.
#ifndef TOOLS_VALIDATE_CHILD_PROTOCOL_H
#define TOOLS_VALIDATE_CHILD_PROTOCOL_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/validate/report.h"

namespace semtool::validate {

// Writes the lines into a child's report file (each flushed at once, so
// that the parent reads what a child that dies had written) or, in-process,
// a string.
class LineWriter {
public:
    explicit LineWriter(std::FILE* file) : file_(file) {}
    explicit LineWriter(std::string* text) : text_(text) {}

    void Begin(const std::string& rule);
    void Part(const std::string& name);
    void PartEnd(const std::string& name);
    // Tabs and line breaks in the message become spaces.
    void End(const std::string& rule, const Verdict& verdict);
    void Done();

private:
    void Write(const std::string& line);
    std::FILE* file_ = nullptr;
    std::string* text_ = nullptr;
};

// What the lines of one run say.
struct RunLines {
    std::vector<std::pair<std::string, Verdict>> ended;  // the verdicts, in order (no repeat hints)
    std::string running;    // a rule that began and did not end
    bool in_setup = false;  // the running rule was in its setup
    bool done = false;
};

// Reads what a run wrote; lines it cannot read (an unknown keyword, a
// missing field, an unknown state) are passed over.
RunLines ReadLines(const std::string& text);

}  // namespace semtool::validate

#endif  // TOOLS_VALIDATE_CHILD_PROTOCOL_H
