// Reading the command line of `sem-host validate` into Options.
#include "tools/sem-host/validate_options.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "tools/toolkit/command_line.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/number_text.h"
#include "tools/toolkit/output.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

constexpr long kSecondsPerDay = 86400;
// The least and the most --timeout takes.
constexpr uint64_t kMinTimeoutSeconds = 1;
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

uint64_t FreshSeed() {
    const uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return (t * kSeedMix) % kFreshSeedLimit;
}

// The raw values of the command line, read into Options by ParseOptions.
struct Arguments {
    std::vector<std::string> files;
    bool json = false, strict = false, in_process = false, progress = false;
    std::optional<std::string> junit, seed, rounds, timeout, child, report, rules, colour, watch, hung, token;
    std::vector<std::string> only, skips;
    sandbox::Options sandboxing;
};

toolkit::CommandLine DeclareValidateCommand(Arguments* a) {
    toolkit::CommandLine line("validate",
                     {"sem-host validate FILE [--json] [--junit FILE] [--only GLOB]... [--skip ID=REASON]...",
                      "                  [--seed N] [--rounds N] [--strict] [--in-process] [--timeout SECONDS]",
                      "                  [--color[=auto|always|never]] [--progress] [--sandbox]"},
                     "Checks a module file against the rules that 'sem-host list-rules' prints. Each group of rules "
                     "runs in a child process; a crash or a hang becomes the verdict of the rule that was running, "
                     "and the group goes on after it. The load rules always run first.\n",
                     toolkit::ExitCodesHelp(toolkit::ExitCodesOf::Validate));
    line.Positionals("FILE", &a->files);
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
    sandbox::DeclareOptions(line, &a->sandboxing);
    line.Refused("trace", "--trace is not available here; the checks run many hosts in child processes");
    // What the tool passes to its child processes.
    line.Value("child", "GROUP", &a->child, "");
    line.Value("report", "FILE", &a->report, "");
    line.Value("rules", "IDS", &a->rules, "");
    line.Value("watch", "FILE", &a->watch, "");
    line.Value("hung", "CALLS", &a->hung, "");
    line.Value("token", "TOKEN", &a->token, "");
    return line;
}

}  // namespace

int Options::RuleTimeout() const {
    const long scale = (static_cast<long>(rounds) + kDefaultRounds - 1) / kDefaultRounds;
    const long t = static_cast<long>(timeout_s) * (scale < 1 ? 1 : scale);
    return t > kMaxRuleTimeoutSeconds ? static_cast<int>(kMaxRuleTimeoutSeconds) : static_cast<int>(t);
}

bool ParseOptions(const std::vector<std::string>& args, Options* out) {
    Arguments a;
    toolkit::CommandLine line = DeclareValidateCommand(&a);
    if (!line.Parse(args)) {
        toolkit::WriteStdout(line.Help());
        return false;
    }
    Options& o = *out;
    if (a.files.size() != 1)
        throw toolkit::UsageError(a.files.empty() ? "validate: no module file given (try 'sem-host validate --help')"
                                         : "validate: one module file at a time");
    o.file = a.files[0];
    o.json = a.json;
    if (auto& v = a.junit) {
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
        bool any = false;
        for (const Rule& r : Catalogue()) any |= GlobMatch(glob.c_str(), r.id);
        if (!any) throw toolkit::UsageError("validate: --only " + toolkit::Quoted(glob) + " matches no rule (see 'sem-host list-rules')");
        o.only.push_back(glob);
    }
    for (const std::string& skip : a.skips) {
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
        o.skips.emplace_back(id, skip.substr(eq + 1));
    }
    if (auto& v = a.seed)
        o.seed = toolkit::WholeNumberOption("validate: --seed", *v, 0, UINT64_MAX,
                                            "needs a whole number from 0 to " + std::to_string(UINT64_MAX));
    else o.seed = FreshSeed();
    if (auto& v = a.rounds)
        o.rounds = static_cast<int>(toolkit::WholeNumberOption(
            "validate: --rounds", *v, kMinRounds, kMaxRounds,
            "needs at least " + std::to_string(kMinRounds) + " and at most " + std::to_string(kMaxRounds) + " rounds"));
    if (auto& v = a.timeout)
        o.timeout_s = static_cast<int>(toolkit::WholeNumberOption(
            "validate: --timeout", *v, kMinTimeoutSeconds, kMaxTimeoutSeconds,
            "needs at least " + std::to_string(kMinTimeoutSeconds) + " second and at most " +
                std::to_string(kMaxTimeoutSeconds) + " seconds"));
    o.strict = a.strict;
    o.in_process = a.in_process;
    o.progress = a.progress;
    o.sandboxing = a.sandboxing;
    sandbox::ReadLimits(o.sandboxing);
    if (auto& v = a.child) {
        o.child_group = *v;
        o.report = a.report.value_or("");
        o.rules = SplitComma(a.rules.value_or(""));
        o.watch = a.watch.value_or("");
        o.token = a.token.value_or("");
        if (o.token.empty()) throw toolkit::UsageError("validate: --child needs --token");
        for (const std::string& text : SplitComma(a.hung.value_or(""))) {
            HungCall call;
            if (!ParseHungCall(text, &call)) throw toolkit::UsageError("validate: --hung takes HALF:ENTRY:OPCODE, not " + toolkit::Quoted(text));
            o.hung.push_back(call);
        }
    }
    return true;
}

}  // namespace validator
