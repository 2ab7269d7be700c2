// Test helper: installs a recording check handler for its lifetime.
#ifndef TESTS_SUPPORT_CHECK_RECORDER_H
#define TESTS_SUPPORT_CHECK_RECORDER_H

#include <ostream>
#include <string>
#include <vector>

#include "se_sdk2/se_check_ids.h"

// Each call of the installed check handler lands in the static Record, which finds the live
// recorder through the one shared Active pointer and appends a CheckReport for the test to
// compare. With a single pointer, recorders must not overlap in lifetime.
struct CheckReport {
    std::string expression;
    std::string file;
    int line;
    bool operator==(const CheckReport& o) const {
        return expression == o.expression && file == o.file && line == o.line;
    }
};

class CheckRecorder {
public:
    CheckRecorder() { previous_ = se::SetCheckHandler(&CheckRecorder::Record); Active() = this; }
    // Puts back the handler that the constructor's SetCheckHandler call returned.
    ~CheckRecorder() { se::SetCheckHandler(previous_); Active() = nullptr; }
    CheckRecorder(const CheckRecorder&) = delete;
    CheckRecorder& operator=(const CheckRecorder&) = delete;

    const std::vector<CheckReport>& reports() const { return reports_; }
    void clear() { reports_.clear(); }
    // True when exactly one report arrived and it is the one given.
    bool Only(const std::string& expression, const std::string& file, int line) const {
        // Two identical reports also give false, so call clear() between checks made in one test.
        return reports_.size() == 1 && reports_[0] == CheckReport{expression, file, line};
    }
    bool Only(const se::CheckId& id) const { return Only(id.expression, id.file, id.line); }

private:
    // The handler is a plain function with no context argument, so the recorder is reached through
    // this static.
    static CheckRecorder*& Active() { static CheckRecorder* active = nullptr; return active; }
    static void Record(const char* expression, const char* file, int line) {
        // With no live recorder the report is dropped.
        if (Active()) Active()->reports_.push_back({expression, file, line});
    }
    se::CheckHandler previous_;
    std::vector<CheckReport> reports_;
};

// For gtest output of reports.
inline std::ostream& operator<<(std::ostream& os, const CheckReport& r) {
    return os << r.expression << " (" << r.file << ":" << r.line << ")";
}

#endif  // TESTS_SUPPORT_CHECK_RECORDER_H
