// Reading the command line of `sem-host validate` into Options.
#include "tools/sem-host/validate_options.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "tools/sem-host/process_command.h"
#include "tools/toolkit/command_line.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/number_text.h"
#include "tools/toolkit/output.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

// Turns the arguments of one validation command into checked Options and, for callers that accept
// several modules, a Collection. DeclareValidateCommand ties each option to a field of Arguments,
// parsing fills those fields with mostly raw text, and ParseOptions then checks them one by one
// and copies them over. Conflicts between options are caught here too, before any module is run.
// Bad input ends in a UsageError, and a request for help in a printed text and a false return.
// RuleTimeout and DefaultJobs work out the values that depend on the rounds or on the machine.
constexpr long kSecondsPerDay = 86400;
// The least and the most --timeout takes.
constexpr uint64_t kMinTimeoutSeconds = 1;
// A whole day, which fits the int that ParseOptions casts it to.
constexpr uint64_t kMaxTimeoutSeconds = kSecondsPerDay;
// The most one rule may take, however many rounds.
constexpr long kMaxRuleTimeoutSeconds = 7 * kSecondsPerDay;
// The least and the most --rounds takes.
constexpr uint64_t kMinRounds = 1;
constexpr uint64_t kMaxRounds = 1000000;
// A fresh seed stays below this, twelve digits: short enough to type.
constexpr uint64_t kFreshSeedLimit = 1000000000000ull;
// Mixes the clocks into a fresh seed (the golden ratio, as in splitmix64).
constexpr uint64_t kSeedMix = 0x9E3779B97F4A7C15ull;

// Empty parts are dropped: "a,,b" gives "a" and "b", and an empty text gives no parts. The list
// options that the tool passes to its children rely on this, since one that is absent is read as
// an empty text.
std::vector<std::string> SplitComma(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty()) parts.push_back(part);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

// The most values --rates and --blocks take.
constexpr size_t kMaxSweepValues = 64;

// A comma-separated list of whole numbers, each from `low` to `high`; a
// UsageError naming the option and the value that is not.
std::vector<uint64_t> NumberList(const std::string& option, const std::string& text, uint64_t low, uint64_t high,
                                 const std::string& unit) {
    const std::string what = "validate: " + option;
    const std::string takes = "takes a comma-separated list of " + unit + ", each from " + std::to_string(low) +
                              " to " + std::to_string(high);
    std::vector<uint64_t> values;
    size_t start = 0;
    // Unlike SplitComma, this passes an empty part on to WholeNumberOption, so "1,,2" is looked at
    // as three values and not two. The order is kept, which matters for --rates, where the first
    // value has a role of its own.
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        values.push_back(toolkit::WholeNumberOption(what, part, low, high, takes));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Counted after parsing, so in a list that is too long a bad value is reported before the
    // length.
    if (values.size() > kMaxSweepValues)
        throw toolkit::UsageError(what + " takes at most " + std::to_string(kMaxSweepValues) + " values, not " +
                                  std::to_string(values.size()));
    return values;
}

// The unsigned product wraps modulo 2^64, which is well defined. The remainder then leaves a value
// from 0 to 999999999999.
uint64_t FreshSeed() {
    const uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return (t * kSeedMix) % kFreshSeedLimit;
}

// The raw values of the command line, read into Options by ParseOptions.
struct Arguments {
    std::vector<std::string> files;
    bool json = false, strict = false, in_process = false, progress = false, module_report = false;
    // Optional, so that an option not given differs from one given with an empty value: --color
    // alone arrives as an empty text and means always, and an empty --junit is an error.
    std::optional<std::string> junit, seed, rounds, timeout, child, report, rules, colour, watch, hung, token;
    std::optional<std::string> jobs, shard, rates, blocks;
    std::vector<std::string> only, skips;
    sandbox::Options sandboxing;
};

// The returned CommandLine writes through pointers into `*a` when it parses, so the Arguments must
// outlive it.
toolkit::CommandLine DeclareValidateCommand(Arguments* a) {
    toolkit::CommandLine line("validate",
                     {"sem-host validate FILE|DIR... [--json] [--junit FILE] [--only GLOB]... [--skip ID=REASON]...",
                      "                  [--seed N] [--rounds N] [--strict] [--in-process] [--timeout SECONDS]",
                      "                  [--color[=auto|always|never]] [--progress] [-j N] [--shard I/N]",
                      "                  [--rates LIST] [--blocks LIST] [--sandbox]"},
                     "Checks a module file against the rules that 'sem-host list-rules' prints. Each group of rules "
                     "runs in a child process; a crash or a hang becomes the verdict of the rule that was running, "
                     "and the group goes on after it. The load rules always run first.\n"
                     "\n"
                     "Several files, or a folder (its .sem files, not those of its subfolders), are validated each "
                     "on its own, -j at once, sorted by path: the text report has a line per module, the full "
                     "report of each that did not pass, and a summary; --json gives an array of the modules' "
                     "reports, --junit a test suite per module; the exit code is the worst of the modules'. With "
                     "--shard I/N, or TEST_SHARD_INDEX and TEST_TOTAL_SHARDS in the environment, only the modules "
                     "of shard I are validated (the k-th sorted module belongs to shard k mod N), and "
                     "TEST_SHARD_STATUS_FILE is touched when the environment's shard is honoured; a shard that "
                     "gets no module says so and exits with 2.\n",
                     toolkit::ExitCodesHelp(toolkit::ExitCodesOf::Validate));
    line.Positionals("FILE|DIR", &a->files);
    line.Flag("json", &a->json, "the report as JSON on stdout");
    line.Value("junit", "FILE", &a->junit,
               "also write the report as JUnit XML to FILE; '-' writes it to stdout instead of the text report");
    line.Values("only", "GLOB", &a->only, "run only the rules whose ID matches ('*' and '?'; may repeat)");
    line.Values("skip", "ID=REASON", &a->skips, "do not run rule ID; the report gives the reason (may repeat)");
    line.Value("seed", "N", &a->seed, "seed of the random sequences (default: new each run, printed)");
    line.Value("rounds", "N", &a->rounds,
               "rounds of the random sequences (default " + std::to_string(kDefaultRounds) + ")");
    line.Flag("strict", &a->strict, "a failed warning fails the run");
    line.Flag("in-process", &a->in_process, "run everything in this process (for a debugger)");
    line.Value("timeout", "SECONDS", &a->timeout,
               "time one rule may take at " + std::to_string(kDefaultRounds) + " rounds (default " +
                   std::to_string(kDefaultRuleTimeoutSeconds) + "; scaled with --rounds)");
    line.OptionalValue("color", "auto|always|never", &a->colour,
                       "colour for the verdicts of the text report: auto (the default) when stdout is a terminal "
                       "and NO_COLOR is not set; --color alone is always");
    line.Flag("progress", &a->progress,
              "a line on stderr as each group ends (its rules done, the time so far); the default when stderr is "
              "a terminal and --json is not given");
    line.Value("jobs", "N", &a->jobs,
               "modules validated at once, each in processes of its own (default: the CPUs; 1 to " +
                   std::to_string(kMaxJobs) + ")",
               "j");
    line.Value("shard", "I/N", &a->shard,
               "validate only shard I of N (0 <= I < N) of the sorted modules; wins over TEST_SHARD_INDEX and "
               "TEST_TOTAL_SHARDS");
    line.Value("rates", "LIST", &a->rates,
               "the host's own sample rates, comma-separated whole Hz (" + std::to_string(toolkit::kMinRate) + " to " +
                   std::to_string(toolkit::kMaxRate) + "), in place of the rules' own: the signals rules open at each of "
                   "them with each block size, the rules that announce one rate announce the first");
    line.Value("blocks", "LIST", &a->blocks,
               "the host's own block sizes, comma-separated (" + std::to_string(toolkit::kMinBlock) + " to " +
                   std::to_string(toolkit::kMaxBlock) + "), in place of the rules' own: the rules that go through "
                   "block sizes (buffers, signals, rt, stack, time) take these");
    sandbox::DeclareOptions(line, &a->sandboxing);
    line.Refused("trace", "--trace is not available here; the checks run many hosts in child processes");
    // What the tool passes to its child processes.
    line.Value("child", "GROUP", &a->child, "");
    // This option and --rules, --watch, --hung and --token have an effect only together with
    // --child; without it ParseOptions leaves their values unread.
    line.Value("report", "FILE", &a->report, "");
    line.Value("rules", "IDS", &a->rules, "");
    line.Value("watch", "FILE", &a->watch, "");
    line.Value("hung", "CALLS", &a->hung, "");
    line.Value("token", "TOKEN", &a->token, "");
    // Goes into the Collection and not into Options, so it has no effect for a caller that passes
    // no Collection.
    line.Flag("module-report", &a->module_report, "");
    return line;
}

}  // namespace

// hardware_concurrency may return 0 when the number of CPUs is not known; one job is used then.
// The comparison is made on unsigned values before the cast, so the result lies between 1 and
// kMaxJobs.
int DefaultJobs() {
    const unsigned cpus = std::thread::hardware_concurrency();
    return cpus == 0 ? 1 : cpus > static_cast<unsigned>(kMaxJobs) ? kMaxJobs : static_cast<int>(cpus);
}

int Options::RuleTimeout() const {
    // Rounds up, so one round more than kDefaultRounds already doubles the time: a timeout of 10 s
    // becomes 20 s. Fewer rounds than the default give a scale of 1 and do not shorten it.
    const long scale = (static_cast<long>(rounds) + kDefaultRounds - 1) / kDefaultRounds;
    const long t = static_cast<long>(timeout_s) * (scale < 1 ? 1 : scale);
    // The cap is 604800 s. A timeout of 86400 s at a scale of 10 would be 864000 s and is cut to
    // that.
    return t > kMaxRuleTimeoutSeconds ? static_cast<int>(kMaxRuleTimeoutSeconds) : static_cast<int>(t);
}

// Returns false when the help was printed and there is nothing to run. A null `collection` is for
// callers that handle exactly one module file.
bool ParseOptions(const std::vector<std::string>& args, Options* out, Collection* collection) {
    // Declared before `line`, which holds pointers into it, so that it is destroyed after it.
    Arguments a;
    toolkit::CommandLine line = DeclareValidateCommand(&a);
    if (!line.Parse(args)) {
        toolkit::WriteStdout(line.Help());
        return false;
    }
    // Start from a fresh Options: values not given keep what was there, and the globs, skips,
    // rates and blocks are appended. The fields are filled as the checks go on, so after a
    // UsageError `*out` may be half filled.
    Options& o = *out;
    if (a.files.empty()) throw toolkit::UsageError("validate: no module file given (try 'sem-host validate --help')");
    if (collection == nullptr && a.files.size() != 1) throw toolkit::UsageError("validate: one module file at a time");
    // Only the first path; with several, the whole list is in the Collection.
    o.file = a.files[0];
    if (collection != nullptr) {
        Collection& c = *collection;
        c.paths = a.files;
        if (auto& v = a.jobs)
            c.jobs = static_cast<int>(toolkit::WholeNumberOption("validate: -j", *v, 1, kMaxJobs,
                                                                 "takes 1 to " + std::to_string(kMaxJobs) + " modules at once"));
        if (auto& v = a.shard) c.shard = ParseShard("validate: --shard", *v);
        c.module_report = a.module_report;
        // Decided from the command line alone: a single path without --shard leaves this false,
        // even if the path is a folder or the environment names a shard.
        c.many = a.files.size() > 1 || a.shard.has_value();
        if (c.many && a.in_process) throw toolkit::UsageError("validate: --in-process validates one module file at a time");
        if (c.many && a.child) throw toolkit::UsageError("validate: --child takes one module file");
    }
    o.json = a.json;
    if (auto& v = a.junit) {
        // An empty name has to be refused because an empty Options::junit means that no JUnit
        // report is wanted; RunMany tests for just that.
        if (v->empty()) throw toolkit::UsageError("validate: --junit needs a file name");
        o.junit = *v;
        if (o.junit == kJunitToStdout && o.json)
            throw toolkit::UsageError("validate: --junit - and --json both want stdout; give --junit a file name");
    }
    if (auto& v = a.colour) {
        if (v->empty() || *v == "always") o.colour = Colour::Always;
        else if (*v == "auto") o.colour = Colour::Auto;
        else if (*v == "never") o.colour = Colour::Never;
        else throw toolkit::UsageError("validate: --color takes auto, always or never, not " + toolkit::Quoted(*v));
    }
    for (const std::string& glob : a.only) {
        // Each glob must match at least one rule by itself. A mistyped one therefore stops the
        // run, even when another --only matches, and does not quietly narrow what is checked.
        bool any = false;
        for (const Rule& r : Catalogue()) any |= GlobMatch(glob.c_str(), r.id);
        if (!any) throw toolkit::UsageError("validate: --only " + toolkit::Quoted(glob) + " matches no rule (see 'sem-host list-rules')");
        o.only.push_back(glob);
    }
    for (const std::string& skip : a.skips) {
        // Split at the first '=', so the reason may contain more of them: "x=a=b" skips rule x for
        // the reason "a=b". Both "x" and "x=" are refused, because a skip must say why.
        const size_t eq = skip.find('=');
        const std::string id = skip.substr(0, eq);
        if (eq == std::string::npos || eq + 1 == skip.size())
            throw toolkit::UsageError("validate: --skip needs ID=REASON, a rule and why it is skipped, not " + toolkit::Quoted(skip));
        const Rule* rule = FindRule(id);
        if (rule == nullptr)
            throw toolkit::UsageError("validate: --skip names no rule: " + toolkit::Quoted(id) + " (see 'sem-host list-rules')");
        // Every rule stands on the file loading as a module: without those
        // verdicts nothing else would mean anything.
        if (rule->group() == kLoadGroup && rule->setup != Setup::File)
            throw toolkit::UsageError("validate: --skip " + id + ": the load rules that every other rule needs cannot be skipped");
        // Reached only for a known rule that may be skipped. A rule named twice is added twice,
        // each time with its own reason.
        o.skips.emplace_back(id, skip.substr(eq + 1));
    }
    // A given seed may be any 64-bit value; the twelve-digit limit applies only to fresh ones. The
    // choice is made once here, and RunMany's children receive the number, so they do not draw
    // seeds of their own.
    if (auto& v = a.seed)
        o.seed = toolkit::WholeNumberOption("validate: --seed", *v, 0, UINT64_MAX,
                                            "needs a whole number from 0 to " + std::to_string(UINT64_MAX));
    else o.seed = FreshSeed();
    // The upper bound of 1000000 keeps the cast to int exact. Without the option, the value
    // already in Options stays.
    if (auto& v = a.rounds)
        o.rounds = static_cast<int>(toolkit::WholeNumberOption(
            "validate: --rounds", *v, kMinRounds, kMaxRounds,
            "needs at least " + std::to_string(kMinRounds) + " and at most " + std::to_string(kMaxRounds) + " rounds"));
    if (auto& v = a.timeout)
        o.timeout_s = static_cast<int>(toolkit::WholeNumberOption(
            "validate: --timeout", *v, kMinTimeoutSeconds, kMaxTimeoutSeconds,
            "needs at least " + std::to_string(kMinTimeoutSeconds) + " second and at most " +
                std::to_string(kMaxTimeoutSeconds) + " seconds"));
    // Left empty when the option is not given, in which case the rules use their own rates; the
    // same goes for the blocks below.
    if (auto& v = a.rates)
        for (uint64_t rate : NumberList("--rates", *v, toolkit::kMinRate, toolkit::kMaxRate, "sample rates (Hz)"))
            o.sweep.rates.push_back(static_cast<uint32_t>(rate));
    if (auto& v = a.blocks)
        for (uint64_t block : NumberList("--blocks", *v, toolkit::kMinBlock, toolkit::kMaxBlock, "block sizes (samples)"))
            o.sweep.blocks.push_back(static_cast<int32_t>(block));
    o.strict = a.strict;
    o.in_process = a.in_process;
    o.progress = a.progress;
    o.sandboxing = a.sandboxing;
    sandbox::ReadLimits(o.sandboxing);
    // Set when the tool was started by itself to run one group. The values that come with it may
    // be absent and are then read as empty; only the token is required.
    if (auto& v = a.child) {
        o.child_group = *v;
        o.report = a.report.value_or("");
        o.rules = SplitComma(a.rules.value_or(""));
        o.watch = a.watch.value_or("");
        o.token = a.token.value_or("");
        // Tests for an empty text, so a --token given without content is refused like a missing
        // one.
        if (o.token.empty()) throw toolkit::UsageError("validate: --child needs --token");
        // Comma-separated, with the three fields of each call joined by colons. No --hung gives an
        // empty list, and a single entry that cannot be read refuses the whole command line.
        for (const std::string& text : SplitComma(a.hung.value_or(""))) {
            HungCall call;
            if (!ParseHungCall(text, &call)) throw toolkit::UsageError("validate: --hung takes HALF:ENTRY:OPCODE, not " + toolkit::Quoted(text));
            o.hung.push_back(call);
        }
    }
    return true;
}

}  // namespace validator
