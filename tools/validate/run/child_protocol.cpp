// The line protocol between a run of rules and the parent: the writer and
// the reader, over one table of keywords.
#include "tools/validate/run/child_protocol.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <random>

#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"

namespace validator {

namespace {

enum class LineKind { Begin, Part, PartEnd, Time, End, Done, Hung, Frames };

struct LineForm {
    LineKind kind;
    const char* keyword;
    size_t min_fields, max_fields;  // the keyword included
};

constexpr char kSeparator = '\t';
// A line has at most this many fields after the token: the last one takes
// the rest of the line.
constexpr size_t kMaxFields = 4;

// Every line the protocol has.
constexpr LineForm kForms[] = {
    {LineKind::Begin, "begin", 2, 2},                // begin RULE
    {LineKind::Part, "part", 1, kMaxFields},         // part NAME
    {LineKind::PartEnd, "part-end", 1, kMaxFields},  // part-end NAME
    {LineKind::Time, "time", 3, 3},                  // time RULE SECONDS (before its end)
    {LineKind::End, "end", 3, kMaxFields},           // end RULE STATE [MESSAGE]
    {LineKind::Done, "done", 1, kMaxFields},         // done
    {LineKind::Hung, "hung", 4, kMaxFields},         // hung RULE WHICH CALL
    {LineKind::Frames, "frames", 2, 2},              // frames WORD (toolkit::CrashFramesWord)
};

const LineForm& FormOf(LineKind kind) {
    for (const LineForm& f : kForms)
        if (f.kind == kind) return f;
    return kForms[0];
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == kSeparator) c = ' ';
    return text;
}

std::string Compose(LineKind kind, std::initializer_list<std::string> fields) {
    std::string line = FormOf(kind).keyword;
    for (const std::string& f : fields) line += kSeparator + f;
    return line;
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> f;
    size_t s = 0;
    while (f.size() + 1 < kMaxFields) {
        const size_t tab = line.find(kSeparator, s);
        if (tab == std::string::npos) break;
        f.push_back(line.substr(s, tab - s));
        s = tab + 1;
    }
    f.push_back(line.substr(s));
    return f;
}

// The form of a line with these fields, or null.
const LineForm* Recognise(const std::vector<std::string>& f) {
    for (const LineForm& form : kForms)
        if (f[0] == form.keyword) return f.size() >= form.min_fields && f.size() <= form.max_fields ? &form : nullptr;
    return nullptr;
}

}  // namespace

std::string NewRunToken() {
    uint64_t bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        bits ^= (static_cast<uint64_t>(device()) << 32) ^ device();
    } catch (...) {
        // The clock alone still differs from run to run.
    }
    char text[24];
    std::snprintf(text, sizeof text, "r%016llx", static_cast<unsigned long long>(bits));
    return text;
}

void LineWriter::Begin(const std::string& rule) { Write(Compose(LineKind::Begin, {rule})); }
void LineWriter::Part(const std::string& name) { Write(Compose(LineKind::Part, {name})); }
void LineWriter::PartEnd(const std::string& name) { Write(Compose(LineKind::PartEnd, {name})); }
void LineWriter::End(const std::string& rule, const Verdict& verdict) {
    if (verdict.seconds > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.6f", verdict.seconds);
        Write(Compose(LineKind::Time, {rule, seconds}));
    }
    Write(Compose(LineKind::End, {rule, StateName(verdict.state), OneLine(verdict.message)}));
}
std::string FramesLineStart(const std::string& token) {
    const std::string start = std::string(FormOf(LineKind::Frames).keyword) + kSeparator;
    return token.empty() ? start : token + kSeparator + start;
}

void LineWriter::Done() { Write(Compose(LineKind::Done, {})); }
void LineWriter::Hung(const std::string& rule, size_t which, const std::string& call_text) {
    Write(Compose(LineKind::Hung, {rule, std::to_string(which), OneLine(call_text)}));
}

void LineWriter::Write(const std::string& fields) {
    const std::string line = token_.empty() ? fields : token_ + kSeparator + fields;
    if (text_ != nullptr) {
        *text_ += line + "\n";
        return;
    }
    // A line that cannot be written (a full file system, a file size
    // limit) ends the run as the tool's failure, not the module's.
    if (std::fputs(line.c_str(), file_) < 0 || std::fputc('\n', file_) == EOF || std::fflush(file_) != 0)
        throw toolkit::Failure(toolkit::kExitOutput, "validate: cannot write the report of the rules: " +
                                                         std::string(std::strerror(errno)));
}

RunLines ReadLines(const std::string& text, const std::string& token) {
    const std::string mark = token.empty() ? token : token + kSeparator;
    RunLines r;
    std::map<std::string, double> timed;  // by rule, until its end line
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();  // a torn last line
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, mark.size(), mark) != 0) continue;
        const std::vector<std::string> f = SplitFields(line.substr(mark.size()));
        const LineForm* form = Recognise(f);
        if (form == nullptr) continue;
        switch (form->kind) {
            case LineKind::Done: r.done = true; break;
            case LineKind::Hung: {
                char* end = nullptr;
                const unsigned long which = std::strtoul(f[2].c_str(), &end, 10);
                if (f[2].empty() || *end != '\0') break;
                r.hung_rule = f[1];
                r.hung_which = which;
                r.hung_call = f[3];
                if (r.running == f[1]) r.running.clear();
                r.in_setup = false;
                break;
            }
            case LineKind::Begin:
                r.running = f[1];
                r.in_setup = false;
                break;
            case LineKind::Frames: toolkit::ReadCrashFramesWord(f[1], &r.frames); break;
            case LineKind::Part: r.in_setup = true; break;
            case LineKind::PartEnd: r.in_setup = false; break;
            case LineKind::Time: {
                char* end = nullptr;
                const double seconds = std::strtod(f[2].c_str(), &end);
                if (end != f[2].c_str() && seconds >= 0) timed[f[1]] = seconds;
                break;
            }
            case LineKind::End: {
                Verdict v;
                if (!ParseState(f[2], &v.state)) break;
                v.message = f.size() > 3 ? f[3] : "";
                auto time = timed.find(f[1]);
                if (time != timed.end()) v.seconds = time->second;
                r.ended.emplace_back(f[1], v);
                if (r.running == f[1]) r.running.clear();
                r.in_setup = false;
                break;
            }
        }
    }
    return r;
}

}  // namespace validator
