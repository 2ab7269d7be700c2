// Several modules in one run of `sem-host validate`: a process per module,
// -j at once, their reports read back and put together.
#include "tools/sem-host/validate_many.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/process/child_process.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/json_writer.h"
#include "tools/toolkit/signal_handlers.h"
#include "tools/toolkit/whole_file.h"
#include "tools/validate/report/progress.h"
#include "tools/validate/report/report_output.h"
#include "tools/validate/run/group_child.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace validator {

namespace {

// Runs the tool once more for each module file and merges what those child processes report.
// RunMany fills a vector of Module records and hands it to RunAll, which keeps up to `jobs`
// children going: Start launches one with its output sent to temporary files, and Finish reads
// these back once the child has ended. ModuleReport is the child's side; ReadParts and Finish take
// its output apart, so the three must change together. While children run, Slots shows their pids
// and file names to OnEndingSignal through globals. ManyText, ManyJson and ManyJunit then build
// the joint report in file order, whichever child ended first.
static_assert(toolkit::kExitOk < toolkit::kExitRuleFailures && toolkit::kExitRuleFailures < toolkit::kExitNotModule &&
                  toolkit::kExitNotModule < toolkit::kExitModuleFault &&
                  toolkit::kExitModuleFault < toolkit::kExitOutput && toolkit::kExitOutput < toolkit::kExitInternal,
              "WorseExitCode takes the higher code as the worse");

// The parts of a module's report, in the order written: the head of each is
// "<kPartMark> NAME BYTES\n", then its bytes.
constexpr char kPartMark[] = "sem-host-module-report";
// kParts is the count, so it stays last: it sizes kPartNames and Module::parts and ends the loop
// in ReadParts. The order must match kPartNames and the AddPart calls in ModuleReport.
enum Part { kResult, kCounts, kText, kJson, kJunit, kParts };
constexpr const char* kPartNames[kParts] = {"result", "counts", "text", "json", "junit"};

// How often the parent looks at the modules' processes.
constexpr std::chrono::milliseconds kPollInterval(20);

// The byte count frames the part, so its bytes may hold newlines or even the mark itself. Text
// "a\nb" is written as the head "sem-host-module-report text 3", a newline and those 3 bytes; the
// next head follows directly, with no separator.
void AddPart(std::string& out, Part part, const std::string& bytes) {
    out += std::string(kPartMark) + " " + kPartNames[part] + " " + std::to_string(bytes.size()) + "\n" + bytes;
}

// The parts of `report`; false when it is not whole.
bool ReadParts(const std::string& report, std::string (&parts)[kParts]) {
    // The offset of the next head. It can reach the end of `report` but not pass it, so compare
    // and find stay in range.
    size_t at = 0;
    for (int p = 0; p < kParts; ++p) {
        const std::string head = std::string(kPartMark) + " " + kPartNames[p] + " ";
        if (report.compare(at, head.size(), head) != 0) return false;
        const size_t end = report.find('\n', at);
        if (end == std::string::npos) return false;
        char* stop = nullptr;
        const std::string digits = report.substr(at + head.size(), end - at - head.size());
        const unsigned long long bytes = std::strtoull(digits.c_str(), &stop, 10);
        // `end` is the index of a newline inside `report`, so the subtraction cannot wrap. A
        // report cut short fails here: a head that promises 500 bytes with 120 left is refused,
        // and so is a count too large for strtoull, which returns its maximum.
        if (digits.empty() || *stop != '\0' || bytes > report.size() - end - 1) return false;
        parts[p] = report.substr(end + 1, static_cast<size_t>(bytes));
        at = end + 1 + static_cast<size_t>(bytes);
    }
    // Bytes after the last part also make the report not whole, so the child must write nothing
    // else to stdout.
    return at == report.size();
}

// What a signal that ends the tool (SIGTERM, SIGINT, SIGHUP) must not leave
// behind: the processes of the modules that run (which then end their own
// children and remove their own files) and their two files. A slot per
// module that may run at once, made before any runs: the handler only
// reads it. (On win32 no signal ends the tool this way.)
constexpr size_t kKeptPathBytes = 4096;
// A pid of 0 means there is no process to signal, and an empty report path marks the slot as free.
// The paths are fixed arrays because the handler may interrupt at any point and must not meet a
// std::string halfway through a change.
struct Slot {
    volatile long pid = 0;
    std::array<char, kKeptPathBytes> report{}, log{};
};

#if !defined(_WIN32)
// Volatile because the handler can read them between any two steps of the normal code. Outside a
// run they are null and 0.
Slot* volatile g_slots = nullptr;
volatile size_t g_slot_count = 0;

// Only calls that POSIX permits inside a signal handler belong here; allocation, stdio and locks
// must stay out.
void OnEndingSignal(int s) {
    Slot* slots = g_slots;
    const size_t n = g_slot_count;
    // The pid test matters, since kill with pid 0 would signal the tool's whole process group. All
    // children are signalled before the first is waited for, so they shut down side by side.
    for (size_t k = 0; k < n; ++k)
        if (slots[k].pid > 0) kill(static_cast<pid_t>(slots[k].pid), SIGTERM);
    for (size_t k = 0; k < n; ++k)
        if (slots[k].pid > 0) waitpid(static_cast<pid_t>(slots[k].pid), nullptr, 0);
    // The files go after the waits, when no child is writing to them any more.
    for (size_t k = 0; k < n; ++k) {
        if (slots[k].report[0] != '\0') unlink(slots[k].report.data());
        if (slots[k].log[0] != '\0') unlink(slots[k].log.data());
    }
    // With the default action restored, the raised signal ends the tool itself, so whoever started
    // it sees a death by signal and not an ordinary exit code.
    signal(s, SIG_DFL);
    raise(s);
}
#endif

// The slots of a run, watched over by the handler while they exist.
class Slots {
public:
    explicit Slots(size_t n) : slots_(n) {
#if !defined(_WIN32)
        // The pointer is set before the count, and the destructor clears them the other way round:
        // a handler that runs in between finds a count of 0 and touches no slot. g_slots points
        // into the vector, so the vector must not be resized.
        g_slots = slots_.data();
        g_slot_count = n;
        toolkit::CatchEndingSignals(&OnEndingSignal);
#endif
    }
    ~Slots() {
#if !defined(_WIN32)
        g_slot_count = 0;
        g_slots = nullptr;
#endif
    }
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    // A slot that no module holds.
    Slot* Free() {
        for (Slot& s : slots_)
            if (s.report[0] == '\0') return &s;
        // RunAll does not get here: it makes `jobs` slots and asks for one only while fewer than
        // `jobs` children run. Start uses the pointer without a null check.
        return nullptr;
    }

private:
    std::vector<Slot> slots_;
};

// Copies at most 4095 bytes and ends them with a NUL, because the handler passes the array to
// unlink as a C string.
void Keep(std::array<char, kKeptPathBytes>& kept, const std::string& path) {
    const size_t n = path.size() < kKeptPathBytes ? path.size() : kKeptPathBytes - 1;
    std::memcpy(kept.data(), path.data(), n);
    kept[n] = '\0';
}

// One module: its file, its process and what it left.
struct Module {
    std::string file;
    std::string report_path, log_path;
    Slot* slot = nullptr;
    std::unique_ptr<seprocess::Child> child;
    // A run left early (the tool's failure): its process ended, its files removed.
    ~Module() {
        // The child goes before its files, so that it no longer uses them when they are removed.
        // An empty path means that Finish has already removed the file or that it was never made.
        child.reset();
        if (!report_path.empty()) RemoveTempFile(report_path);
        if (!log_path.empty()) RemoveTempFile(log_path);
    }
    // The child's exit code, or the one Finish puts in its place when there is no whole report.
    int code = 0;
    bool whole = false;  // its report read back
    std::string parts[kParts];
    Tally counts;
    double seconds = 0;
};

// The seed is passed on explicitly, so every module runs with the one seed that the joint report
// prints. Colour is settled by the parent because the child's stdout is a file, where a check for
// a terminal would fail.
std::vector<std::string> ModuleCommand(const Options& o, bool colour, const std::string& file) {
    std::vector<std::string> args = {SelfPath(), "validate", "--module-report", "--seed", std::to_string(o.seed),
                                     "--rounds", std::to_string(o.rounds), "--timeout", std::to_string(o.timeout_s),
                                     colour ? "--color=always" : "--color=never"};
    if (o.strict) args.push_back("--strict");
    for (const std::string& word : SweepArguments(o.sweep)) args.push_back(word);
    for (const std::string& glob : o.only) args.insert(args.end(), {"--only", glob});
    for (const auto& [id, reason] : o.skips) args.insert(args.end(), {"--skip", id + "=" + reason});
    // The "--" keeps a file name that starts with a dash from being read as an option.
    args.insert(args.end(), {"--", file});
    return args;
}

void Start(const Options& o, bool colour, Module& m, Slot* slot) {
    m.slot = slot;
    m.report_path = TempFilePath();
    // A non-empty report path is what takes the slot, and it also lets the handler remove the
    // file.
    Keep(slot->report, m.report_path);
    m.log_path = TempFilePath();
    Keep(slot->log, m.log_path);
    seprocess::Streams streams;
    streams.output = m.report_path;
    streams.error = m.log_path;
    m.child = std::make_unique<seprocess::Child>();
    const std::vector<std::string> args = ModuleCommand(o, colour, m.file);
    const seprocess::StartError error = m.child->Start(args, streams);
    if (error.failed && error.stream)
        throw toolkit::Failure(toolkit::kExitOutput,
                               "validate: cannot write the temporary file " + toolkit::Quoted(error.file));
    if (error.failed)
        throw toolkit::Failure(toolkit::kExitOutput,
                               "validate: cannot start " + toolkit::Quoted(args[0]) + ": " + error.reason);
    // Set only after a start that succeeded, so the handler is not given the id of a process that
    // never ran.
    slot->pid = static_cast<long>(m.child->id());
}

// After its process ended: its exit code and report read, what it printed
// passed on to stderr, its files removed.
void Finish(Module& m) {
    // Kept as a copy because the message at the end still needs it after the child has been reset.
    // RunAll calls Finish only once Wait has returned true.
    const seprocess::End end = m.child->end();
    m.code = end.signalled ? toolkit::kExitInternal : static_cast<int>(end.code);
    const std::string log = toolkit::ReadWholeFile(m.log_path);
    if (!log.empty()) std::fwrite(log.data(), 1, log.size(), stderr);
    std::fflush(stderr);
    m.whole = ReadParts(toolkit::ReadWholeFile(m.report_path), m.parts);
    m.slot->pid = 0;
    RemoveTempFile(m.report_path);
    RemoveTempFile(m.log_path);
    m.report_path.clear();
    m.log_path.clear();
    // Clearing the report path frees the slot for the next module.
    m.slot->report[0] = '\0';
    m.slot->log[0] = '\0';
    m.child.reset();
    if (m.whole) {
        Tally& t = m.counts;
        // Must match the snprintf in ModuleReport: eight ints, then the seconds. If fewer than
        // nine values are read, the report counts as not whole.
        m.whole = std::sscanf(m.parts[kCounts].c_str(), "%d %d %d %d %d %d %d %d %lf", &t.total, &t.passed, &t.failed,
                              &t.warnings, &t.crashed, &t.timeouts, &t.blocked, &t.skipped, &m.seconds) == 9;
    }
    if (!m.whole) {
        // The tool failed for this module (it said why on stderr): a file it
        // could not write is 5, anything else (a crash of the tool, a code
        // outside the table) 6; a module's own faults are verdicts of its
        // report.
        const std::string how =
            end.signalled ? "signal " + std::to_string(end.signal) : "exit code " + std::to_string(end.code);
        // Even an exit code of 0 becomes kExitInternal here, so a child that left no whole report
        // cannot count as clean.
        m.code = m.code == toolkit::kExitOutput ? toolkit::kExitOutput : toolkit::kExitInternal;
        m.parts[kResult] = "NOT VALIDATED: the validation ended without its report (" + how + ")";
    }
}

// Runs every module, `jobs` at once, and reads what each left; with
// progress, a line on stderr as each ends.
void RunAll(const Options& o, int jobs, bool colour, std::vector<Module>& modules) {
    const bool progress = Progress(o).on();
    const auto start = std::chrono::steady_clock::now();
    size_t next = 0, done = 0;
    // These point into `modules`, which must not be resized while children run.
    std::vector<Module*> running;
    // The slots go when RunAll returns, and each Module's slot pointer dangles from then on; the
    // Module destructor does not use it.
    Slots slots(static_cast<size_t>(jobs));
    while (next < modules.size() || !running.empty()) {
        while (next < modules.size() && static_cast<int>(running.size()) < jobs) {
            Start(o, colour, modules[next], slots.Free());
            running.push_back(&modules[next++]);
        }
        for (size_t k = 0; k < running.size();) {
            // The children are waited for in turn, up to 20 ms each: with 8 running, a pass in
            // which none ends takes about 160 ms. Freed places are refilled after the pass.
            if (running[k]->child->Wait(kPollInterval)) {
                Finish(*running[k]);
                if (progress)
                    std::fprintf(stderr, "sem-host validate: %zu of %zu modules done (%s: %s), %.1f s\n", ++done,
                                 modules.size(), running[k]->file.c_str(), running[k]->parts[kResult].c_str(),
                                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                // The next child moves to index k, so k stays as it is.
                running.erase(running.begin() + static_cast<long>(k));
            } else {
                ++k;
            }
        }
    }
}

// Drops empty lines and ends each line it keeps with a newline, even if the last one had none:
// "{\n\n}" becomes "  {\n  }\n".
std::string Indented(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty()) out += "  " + line + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string ManyText(const Options& o, const std::vector<Module>& modules, int code) {
    std::string s = "sem-host validate: " + Plural(modules.size(), "module", "modules") + ", seed " +
                    std::to_string(o.seed) +
                    " (repeat with --seed " + std::to_string(o.seed) + "), " + std::to_string(o.rounds) + " rounds" +
                    (o.strict ? ", strict" : "") + "\n\n";
    size_t clean = 0, failed = 0, not_loadable = 0, faults = 0, not_validated = 0;
    for (const Module& m : modules) {
        s += "  " + m.file + ": " + m.parts[kResult] + "\n";
        // Each comparison adds 0 or 1, and the codes differ, so a module enters one count at most.
        // kExitOutput and kExitInternal both land in not_validated.
        clean += m.code == toolkit::kExitOk;
        failed += m.code == toolkit::kExitRuleFailures;
        not_loadable += m.code == toolkit::kExitNotModule;
        faults += m.code == toolkit::kExitModuleFault;
        not_validated += m.code > toolkit::kExitModuleFault;
    }
    // The test is on the counts and not the exit code, so a module counted as clean is still shown
    // in full when `passed` falls short of `total`. A module without a whole report has only its
    // result line above.
    for (const Module& m : modules)
        if (m.whole && m.counts.passed != m.counts.total) s += "\n" + m.parts[kText];
    s += "\nsummary: " + Plural(modules.size(), "module", "modules") + ": " + std::to_string(clean) + " clean, " +
         std::to_string(failed) + " failed, " + std::to_string(not_loadable) + " not loadable, " +
         std::to_string(faults) + " crashed or hung, " + std::to_string(not_validated) + " not validated\n";
    s += "result: " + (clean == modules.size() ? "all " + Plural(modules.size(), "module", "modules") + " clean"
                                                : std::to_string(modules.size() - clean) + " of " +
                                                      Plural(modules.size(), "module", "modules") + " not clean") +
         " (exit code " + std::to_string(code) + ")\n";
    return s;
}

std::string ManyJson(const std::vector<Module>& modules) {
    std::string s = "[\n";
    for (size_t k = 0; k < modules.size(); ++k) {
        const Module& m = modules[k];
        std::string json = m.parts[kJson];
        if (!m.whole) {
            // The JSON part may be missing here, so a small object stands in for it and the array
            // keeps one element per module.
            json.clear();
            toolkit::JsonWriter w(json);
            w.BeginObject().Key("file").String(m.file).Key("result").String(m.parts[kResult]);
            w.Key("exitCode").Int(m.code).EndObject();
        }
        while (!json.empty() && (json.back() == '\n' || json.back() == ' ')) json.pop_back();
        s += Indented(json);
        // Indented left a newline at the end, so the comma goes just before it: "  }\n" becomes "
        // },\n".
        if (k + 1 < modules.size()) s.insert(s.size() - 1, ",");
    }
    return s + "]\n";
}

std::string ManyJunit(const std::vector<Module>& modules, double seconds) {
    Tally all;
    std::string suites;
    for (const Module& m : modules) {
        if (m.whole) {
            suites += m.parts[kJunit];
            all.total += m.counts.total;
            all.failed += m.counts.failed;
            all.crashed += m.counts.crashed;
            all.timeouts += m.counts.timeouts;
            all.skipped += m.counts.skipped;
            all.blocked += m.counts.blocked;
            continue;
        }
        // Counted as one test with one error, to agree with the attributes of the suite written
        // below.
        ++all.total;
        ++all.crashed;
        suites += "  <testsuite name=\"" + XmlText(m.file) +
                  "\" tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\" time=\"0.000\">\n"
                  "    <testcase classname=\"validate\" name=\"validate\" time=\"0.000\"><error type=\"tool\" message=\"" +
                  XmlText(m.parts[kResult]) + "\"/></testcase>\n  </testsuite>\n";
    }
    return JunitDocument("sem-host validate", all, seconds, suites);
}

}  // namespace

int WorseExitCode(int a, int b) { return a > b ? a : b; }

std::string ModuleReport(const RunFacts& facts) {
    const Tally t = Count(facts);
    // Eight 32-bit ints of at most 11 characters, each followed by a space, take 96 bytes; 64
    // remain for the seconds and the NUL.
    char counts[160];
    std::snprintf(counts, sizeof counts, "%d %d %d %d %d %d %d %d %.3f", t.total, t.passed, t.failed, t.warnings,
                  t.crashed, t.timeouts, t.blocked, t.skipped, facts.seconds);
    std::string out;
    AddPart(out, kResult, ResultLine(facts));
    AddPart(out, kCounts, counts);
    AddPart(out, kText, TextReport(facts));
    AddPart(out, kJson, JsonReport(facts));
    AddPart(out, kJunit, JunitModuleSuite(facts));
    return out;
}

int RunMany(const Options& o, const Collection& c, const std::vector<std::string>& files, size_t found, bool colour) {
    const auto start = std::chrono::steady_clock::now();
    if (files.empty()) {
        std::fprintf(stderr,
                     "sem-host: validate: shard %lu/%lu gets none of the %zu modules: nothing validated, nothing "
                     "passed (exit code %d)\n",
                     c.shard ? c.shard->index : 0ul, c.shard ? c.shard->total : 1ul, found, toolkit::kExitUsage);
        return toolkit::kExitUsage;
    }
    // Made at full size at once: a Module can be neither copied nor moved, because of its
    // unique_ptr and its own destructor, so the vector could not grow later.
    std::vector<Module> modules(files.size());
    for (size_t k = 0; k < files.size(); ++k) modules[k].file = files[k];
    RunAll(o, c.jobs > 0 ? c.jobs : DefaultJobs(), colour, modules);
    int code = toolkit::kExitOk;
    for (const Module& m : modules) code = WorseExitCode(code, m.code);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool junit_to_stdout = o.junit == kJunitToStdout;
    if (!o.junit.empty() && !junit_to_stdout) WriteJunit(o.junit, ManyJunit(modules, seconds));
    // Stdout gets exactly one report. A JUnit file is written in addition to it, while JUnit on
    // stdout takes the place of the text; ParseOptions refuses that together with --json.
    WriteReport(junit_to_stdout ? ManyJunit(modules, seconds) : o.json ? ManyJson(modules) : ManyText(o, modules, code));
    return code;
}

}  // namespace validator
