// Command-line parsing for sem-host's commands: long options, each either a
// flag ("--json"), an option that needs a value ("--set PIN=VALUE" or
// "--set=PIN=VALUE") or one whose value is optional and then only given
// with "=" ("--trace", "--trace=FILE"). "-h" is "--help". Everything else is
// a positional argument; "--" ends the options.
#ifndef TOOLS_CLI_ARGS_H
#define TOOLS_CLI_ARGS_H

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace semhost {

enum class ArgKind { Flag, Value, OptionalValue };

struct OptionSpec {
    const char* name;  // without the leading "--"
    ArgKind kind;
};

struct ParsedArgs {
    std::vector<std::string> positional;
    // Every option given, in order, with its value when it has one.
    std::vector<std::pair<std::string, std::optional<std::string>>> options;

    bool Has(const std::string& name) const;
    // Values of every occurrence, in order (an OptionalValue given bare is "").
    std::vector<std::string> Values(const std::string& name) const;
    // The value of the last occurrence, or nullopt when the option is absent.
    std::optional<std::string> Last(const std::string& name) const;
};

// Parses a command's arguments (argv after the command name). An unknown
// option, a value given to a flag or a missing value is a usage error that
// names the command and the option.
ParsedArgs ParseArgs(const std::string& command, const std::vector<std::string>& args,
                     std::initializer_list<OptionSpec> specs);

// Options of the commands: --help (every command); --trace[=FILE] and
// --timeout SECONDS (info and run).
inline constexpr OptionSpec kHelpOption{"help", ArgKind::Flag};
inline constexpr OptionSpec kTraceOption{"trace", ArgKind::OptionalValue};
inline constexpr OptionSpec kTimeoutOption{"timeout", ArgKind::Value};

}  // namespace semhost

#endif  // TOOLS_CLI_ARGS_H
