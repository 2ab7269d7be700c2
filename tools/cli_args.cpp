/*
 * Sorts a command's arguments into positionals and an ordered list of options with their values,
 * checked against the specs the caller passes in. The lookups scan that list by name, and since
 * repeats are kept, the caller decides whether all values or just the last one count. Wrong input
 * is thrown as UsageError, so a returned result holds declared options only, apart from "help",
 * which "-h" adds even without a spec.
 */
#include "tools/cli_args.h"

#include "tools/failure.h"

namespace semhost {

bool ParsedArgs::Has(const std::string& name) const {
    for (const auto& option : options)
        if (option.first == name) return true;
    return false;
}

std::vector<std::string> ParsedArgs::Values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& option : options)
        if (option.first == name) values.push_back(option.second.value_or(""));
    return values;
}

std::optional<std::string> ParsedArgs::Last(const std::string& name) const {
    std::optional<std::string> last;
    for (const auto& option : options)
        if (option.first == name) last = option.second.value_or("");
    return last;
}

ParsedArgs ParseArgs(const std::string& command, const std::vector<std::string>& args,
                     std::initializer_list<OptionSpec> specs) {
    ParsedArgs parsed;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty string are too short to be options and count as positional. "-5"
        // reaches the option checks and is refused, unless it comes after "--" or is taken as the
        // value of an option.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h") {
            parsed.options.emplace_back("help", std::nullopt);
            continue;
        }
        if (arg.compare(0, 2, "--") != 0)
            throw UsageError(command + ": unknown option " + Quoted(arg) + " (try 'sem-host " + command + " --help')");
        const size_t eq = arg.find('=');
        // For "--set=A=1" the first '=' is at 5, so the name is the 3 characters from 2, "set",
        // and the value "A=1" keeps its own '='.
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const OptionSpec* option = nullptr;
        for (const OptionSpec& s : specs)
            if (name == s.name) option = &s;
        if (option == nullptr)
            throw UsageError(command + ": unknown option " + Quoted("--" + name) + " (try 'sem-host " + command +
                             " --help')");
        std::optional<std::string> value;
        if (eq != std::string::npos) value = arg.substr(eq + 1);
        switch (option->kind) {
            case ArgKind::Flag:
                if (value) throw UsageError(command + ": --" + name + " takes no value, not " + Quoted(*value));
                break;
            case ArgKind::Value:
                if (!value) {
                    if (i + 1 >= args.size()) throw UsageError(command + ": --" + name + " needs a value");
                    // The next argument is taken whatever it looks like: "--set --json" gives set
                    // the value "--json". Moving i on keeps the loop from reading it a second
                    // time.
                    value = args[++i];
                }
                break;
            case ArgKind::OptionalValue:
                break;
        }
        parsed.options.emplace_back(name, value);
    }
    return parsed;
}

}  // namespace semhost
