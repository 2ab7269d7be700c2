/*
 * Sorts a child's printed output by rule: the child prints a mark ahead of a rule, and the parent
 * walks the text line by line, carrying the rule of the last mark. Lines that are neither marks
 * nor check reports are gathered for showing. Both sides need the same token.
 */
#include "tools/validate/run/check_reports.h"

#include <algorithm>
#include <cstdio>

#include "se_sdk2/se_check.h"

namespace validator {

namespace {

// The mark's word after the token.
const char kRuleMark[] = "\trule\t";

bool StartsWith(const std::string& text, size_t at, const std::string& prefix) {
    return text.compare(at, prefix.size(), prefix) == 0;
}

std::string Chomp(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace

void MarkRuleOutput(const std::string& token, const std::string& rule) {
    // Text still buffered in stdout belongs to the previous rule; left there, it could land after
    // the mark and be counted for the wrong one.
    std::fflush(stdout);
    // The leading break ends a half-written line, since the reader knows a mark only at the start
    // of a line.
    std::fprintf(stderr, "\n%s%s%s\n", token.c_str(), kRuleMark, rule.c_str());
    std::fflush(stderr);
}

ChildOutput ReadChildOutput(const std::string& output, const std::string& token) {
    ChildOutput out;
    const std::string mark = token + kRuleMark;
    std::string rule;
    size_t start = 0;
    while (start < output.size()) {
        const size_t nl = output.find('\n', start);
        const size_t end = nl == std::string::npos ? output.size() : nl + 1;
        const std::string line = output.substr(start, end - start);
        if (!token.empty() && StartsWith(line, 0, mark)) {
            rule = Chomp(line.substr(mark.size()));
        } else if (StartsWith(line, 0, se::kCheckReportStart)) {
            CheckReports& r = out.by_rule[rule];
            ++r.count;
            const std::string place = Chomp(line.substr(sizeof se::kCheckReportStart - 1));
            // A place is kept once while the count rises each time: three reports from two places
            // give count 3 and two entries.
            if (std::find(r.places.begin(), r.places.end(), place) == r.places.end()) r.places.push_back(place);
        } else if (line != "\n" || token.empty() || !StartsWith(output, end, mark)) {
            // (An empty line just before a mark is the break the mark begins with.)
            out.shown += line;
        }
        start = end;
    }
    return out;
}

std::string CheckReportsText(size_t count, const std::string& first) {
    return std::to_string(count) + " framework check report" + (count == 1 ? "" : "s") +
           " from module code (the first: " + first + ")";
}

}  // namespace validator
