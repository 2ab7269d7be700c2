// The framework's check reports ("Assertion failed: EXPRESSION, file FILE,
// line N", se_sdk2/se_check.h) in what a group's child printed: the child
// marks where each rule's output begins, and the parent counts the reports
// of each rule, keeps the first, and shows the rest of the output without
// them.
#ifndef TOOLS_VALIDATE_RUN_CHECK_REPORTS_H
#define TOOLS_VALIDATE_RUN_CHECK_REPORTS_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace validator {

// The child's side: on stderr, before the rule runs, a line that carries
// the run's token (tools/validate/run/child_protocol.h).
void MarkRuleOutput(const std::string& token, const std::string& rule);

struct CheckReports {
    size_t count = 0;
    std::vector<std::string> places;  // each "EXPRESSION, file FILE, line N" once, in the order first made
};

struct ChildOutput {
    std::map<std::string, CheckReports> by_rule;  // by the rule that ran ("" before the first)
    std::string shown;  // the output without the marks and the check reports
};

// Reads what a child printed with this run's token.
ChildOutput ReadChildOutput(const std::string& output, const std::string& token);

// "3 framework check reports from module code (the first: PLACE)", for a
// verdict's message.
std::string CheckReportsText(size_t count, const std::string& first);

}  // namespace validator

#endif  // TOOLS_VALIDATE_RUN_CHECK_REPORTS_H
