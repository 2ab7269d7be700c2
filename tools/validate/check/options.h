// The options of `sem-host validate` (read from its command line by
// tools/sem-host/validate_options.h), and those the tool passes to the child
// process of a group.
#ifndef TOOLS_VALIDATE_CHECK_OPTIONS_H
#define TOOLS_VALIDATE_CHECK_OPTIONS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/sandbox/sandbox_options.h"
#include "tools/validate/check/call_watch.h"

namespace validator {

// Rounds of the random sequences without --rounds.
inline constexpr int kDefaultRounds = 100;
// Without --timeout: the time one rule may take at kDefaultRounds rounds.
inline constexpr int kDefaultRuleTimeoutSeconds = 60;

// --color: colour for the verdicts of the text report.
enum class Colour { Auto, Always, Never };

// --junit's name for standard output.
inline constexpr char kJunitToStdout[] = "-";

// --rates and --blocks: a host's own sample rates (whole Hz) and block sizes,
// in place of the rules' own (tools/validate/check/host_session.h); either
// empty: the rules' own.
struct Sweep {
    std::vector<uint32_t> rates;
    std::vector<int32_t> blocks;
};

// The words of a command line that give `sweep` again: none for the rules' own.
inline std::vector<std::string> SweepArguments(const Sweep& sweep) {
    std::vector<std::string> words;
    auto list = [&words](const char* option, const auto& values) {
        if (values.empty()) return;
        std::string text;
        for (const auto v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
        words.insert(words.end(), {option, text});
    };
    list("--rates", sweep.rates);
    list("--blocks", sweep.blocks);
    return words;
}

struct Options {
    std::string file;
    bool json = false;
    std::string junit;  // kJunitToStdout: the JUnit report instead of the text report
    Colour colour = Colour::Auto;
    std::vector<std::string> only;
    std::vector<std::pair<std::string, std::string>> skips;  // rule ID, reason
    uint64_t seed = 0;
    int rounds = kDefaultRounds;
    bool strict = false;
    bool in_process = false;
    int timeout_s = kDefaultRuleTimeoutSeconds;
    bool progress = false;  // --progress: a line per group on stderr even when it is no terminal
    Sweep sweep;
    sandbox::Options sandboxing;  // --sandbox and its limits (tools/sandbox/sandbox.h)
    // The child's side.
    std::string child_group;
    std::string report;
    std::vector<std::string> rules;
    std::string watch;            // the file of its call watch (tools/validate/check/call_watch.h)
    std::string token;            // begins every line of its report (tools/validate/run/child_protocol.h)
    std::vector<HungCall> hung;   // calls that hung in an earlier child: not to be made again

    // The time one rule may take: --timeout at kDefaultRounds rounds, more
    // with more rounds.
    int RuleTimeout() const;
};

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_OPTIONS_H
