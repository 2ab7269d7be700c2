/*
 * Turns timed values, from --set texts or the rows of a CSV file, into TimedAssignments that hold
 * a sample number. Both readers pass their time through SampleAt, which refuses one outside the
 * input. Pin and value stay as text here; they are matched to the module's pins later, when the
 * block loop has a pin table.
 */
#include "tools/sem-host/process/automation.h"

#include "tools/sem-host/process/process_request.h"
#include "tools/toolkit/csv_input.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/number_text.h"
#include "tools/toolkit/whole_file.h"

namespace toolkit {

namespace {

constexpr char kTimeTakes[] = "samples (24000) or seconds with 's' (0.5s)";
constexpr char kHeader[] = "time,pin,value";

// The sample `time` names, or a usage error "<where>: ..." naming it.
uint64_t SampleAt(const std::string& where, const std::string& time, int rate, uint64_t total) {
    uint64_t sample = 0;
    if (!ReadSampleTime(time, rate, &sample))
        throw UsageError(kProcessCommandPrefix + where + ": the time " + QuotedCut(time) + " is not " + kTimeTakes);
    if (sample >= total)
        throw UsageError(kProcessCommandPrefix + where + ": the time " + QuotedCut(time) + " is sample " +
                         std::to_string(sample) + ", at or after the input's end (" + std::to_string(total) +
                         " samples, the last is " + std::to_string(total - 1) + ")");
    return sample;
}

}  // namespace

bool IsTimedSet(const std::string& text) {
    const size_t eq = text.find('=');
    return text.substr(0, eq).find('@') != std::string::npos;
}

TimedAssignment ReadTimedSet(const std::string& text, int rate, uint64_t total) {
    const std::string where = "--set " + QuotedCut(text);
    const size_t eq = text.find('=');
    const size_t at = text.substr(0, eq).rfind('@');
    if (eq == std::string::npos || at == 0 || at + 1 == eq)
        throw UsageError(kProcessCommandPrefix + where + ": a value at a time is PIN@TIME=VALUE (Gain@0.5s=1)");
    return TimedAssignment{text.substr(0, at), text.substr(eq + 1),
                           SampleAt(where, text.substr(at + 1, eq - at - 1), rate, total), where};
}

std::vector<TimedAssignment> ReadAutomationFile(const std::string& path, int rate, uint64_t total) {
    const std::string file = "--automation " + QuotedCut(path);
    std::string bytes = ReadWholeFile(path);
    if (bytes.empty())
        throw UsageError(kProcessCommandPrefix + file + ": cannot be read, or is empty (its first line is the header " +
                         Quoted(kHeader) + ")");
    // Left in place, the mark would become part of the first field and the header would not match.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    std::vector<TimedAssignment> rows;
    CsvFields split;
    std::string error;
    bool header = true;
    uint64_t line_number = 0;
    for (size_t from = 0; from < bytes.size();) {
        size_t end = bytes.find('\n', from);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(from, end - from);
        // Moves past the newline; after a last line without one, this exceeds the size and ends
        // the loop.
        from = end + 1;
        // Counted before blank lines are skipped, so messages give the line's true place in the
        // file.
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::string where = file + " line " + std::to_string(line_number);
        if (!SplitCsvLine(line, &split, &error)) throw UsageError(kProcessCommandPrefix + where + ": " + error);
        const std::vector<std::string> fields(split.views.begin(), split.views.end());
        if (header) {
            if (fields.size() != 3 || fields[0] != "time" || fields[1] != "pin" || fields[2] != "value")
                throw UsageError(kProcessCommandPrefix + where + ": the header is " + Quoted(kHeader) + ", not " +
                                 QuotedCut(line));
            header = false;
            continue;
        }
        if (fields.size() != 3)
            throw UsageError(kProcessCommandPrefix + where + ": a row is TIME,PIN,VALUE (three fields), not " +
                             QuotedCut(line));
        if (fields[1].empty()) throw UsageError(kProcessCommandPrefix + where + ": the pin is empty");
        // Rows keep the file's order, and an empty value passes; DeliveryOrder sorts later.
        rows.push_back(TimedAssignment{fields[1], fields[2], SampleAt(where, fields[0], rate, total), where});
    }
    // Reached with the flag still set when the file holds only blank lines or a byte order mark.
    if (header)
        throw UsageError(kProcessCommandPrefix + file + ": has no header line " + Quoted(kHeader));
    return rows;
}

}  // namespace toolkit
