// sem-host's command lines, declared with CLI11: every option of a command is
// declared once, with its help, and the command's help text is generated
// from those declarations. Parsing follows the conventions of the tool:
// long options, "--name VALUE" or "--name=VALUE" for an option that takes a
// value, a flag takes none, "--trace[=FILE]" takes its value only after "=",
// "-h" is "--help", "--" ends the options. A parse error is a usage error in
// the tool's words, naming the command and the option. The options that info
// and run share (--trace, --timeout) are declared here too.
#ifndef TOOLS_TOOLKIT_COMMAND_LINE_H
#define TOOLS_TOOLKIT_COMMAND_LINE_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/toolkit/trace_addresses.h"

// CLI11 is large: only command_line.cpp includes it.
namespace CLI {
class App;
}

namespace toolkit {

class CommandLine {
public:
    // `command` is the command's name ("info"); `usage` its synopsis lines
    // without "usage: " (each "sem-host info FILE ..."); `description` the
    // text after them, each line wrapped to the width of the help (an empty
    // line between paragraphs); `footer` what follows the options.
    CommandLine(std::string command, std::vector<std::string> usage, std::string description, std::string footer);
    CommandLine(CommandLine&&) noexcept;
    ~CommandLine();

    // Options with an empty help are not listed in the help (the ones the
    // tool passes to itself).
    // A flag; "--name=VALUE" is refused. `short_name` ("V") gives it a
    // one-letter form too ("-V").
    void Flag(const std::string& name, bool* given, const std::string& help, const std::string& short_name = "");
    // An option that takes a value; given again, the last value counts.
    // `short_name` ("j") gives it a one-letter form too ("-j N").
    void Value(const std::string& name, const std::string& value_name, std::optional<std::string>* value,
               const std::string& help, const std::string& short_name = "");
    // An option that may be given again; every value in order.
    void Values(const std::string& name, const std::string& value_name, std::vector<std::string>* values,
                const std::string& help);
    // An option whose value is optional and then only given with "=":
    // "--trace" is "", "--trace=FILE" is "FILE".
    void OptionalValue(const std::string& name, const std::string& value_name, std::optional<std::string>* value,
                       const std::string& help);
    // An option that is a usage error whenever it is given ("--trace" of
    // validate), with or without a value; not listed in the help.
    void Refused(const std::string& name, const std::string& message);
    // The positional arguments, in order (checked by the command).
    void Positionals(const std::string& name, std::vector<std::string>* values);
    // Two options that cannot be given together, and the error that says so.
    void Excludes(const std::string& a, const std::string& b, std::string message);

    // The help flag's own line in the help.
    void HelpFlagText(const std::string& help);
    // Parsing stops at the first argument that is not a declared option (the
    // command of the top level); it and all after it are Rest().
    void StopAtCommand();
    std::vector<std::string> Rest() const;

    // Parses the arguments after the command's name. Answers false when help
    // was asked for (the command then prints Help()).
    bool Parse(const std::vector<std::string>& args);
    std::string Help() const;

    // The option lines of the help, "  --name VALUE     help", for `names`.
    std::string OptionLines(const std::vector<std::string>& names) const;

private:
    struct Conflict {
        std::string a, b, message;
    };
    void AddValueOption(const std::string& name, const std::string& value_name, const std::string& help,
                        std::function<void(const std::string&)> take, const std::string& short_name = "");
    std::string Prefix() const { return command_.empty() ? "" : command_ + ": "; }
    std::string command_;
    std::vector<std::string> usage_;
    std::string description_;
    std::string footer_;
    std::unique_ptr<CLI::App> app_;
    std::vector<Conflict> conflicts_;
    std::vector<std::string> order_;  // option names in the order declared, for the help
    std::vector<std::pair<std::string, std::string>> shorts_;  // option name, its one-letter form
    std::vector<std::pair<std::string, std::string>> optional_values_;  // OptionalValue's names and value names
    bool stop_at_command_ = false;
};

// One entry of a help list: "  HEAD" padded to `head_width`, two spaces,
// then `text` wrapped to the help's width under itself.
std::string HelpEntry(const std::string& head, const std::string& text, size_t head_width);

// The options of info and run: --trace[=FILE] (which may also come before
// the command), --trace-addresses names|hex and --timeout SECONDS.
struct ModuleOptions {
    std::optional<std::string> trace;
    std::optional<std::string> trace_addresses;
    std::optional<std::string> timeout;
    // --trace-addresses: names (the default) or hex; a usage error otherwise.
    TraceAddressForm AddressForm() const;
    // --timeout in seconds, a real number (tools/toolkit/number_text.h), 0
    // for no limit; kDefaultTimeoutSeconds when it is not given. A usage
    // error for a text that is not a number from 0 to kMaxTimeoutSeconds.
    double TimeoutSeconds() const;
};
inline constexpr int kDefaultTimeoutSeconds = 60;
inline constexpr int kMaxTimeoutSeconds = 86400;  // a day
void DeclareTraceOption(CommandLine& line, std::optional<std::string>* trace);
// When `word` follows a bare "--trace" in `args` (the user meant a trace
// file): " (a trace file is given with '=': --trace=WORD)", else "".
std::string TraceFileHint(const std::vector<std::string>& args, const std::string& word);
void DeclareModuleOptions(CommandLine& line, ModuleOptions* options);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_COMMAND_LINE_H
