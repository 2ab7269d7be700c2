/*
 * Each declaring method registers an option with CLI11 and attaches a callback that writes into
 * storage the caller owns, so that storage must stay in place until Parse has run. The same
 * declarations fill side lists (help order, short forms, optional values, conflicts) that Parse
 * and Help read later, so all options are declared before either is called. Parse lets CLI11 do
 * the reading and turns its exceptions into UsageError in the tool's wording. Help and OptionLines
 * lay out the text from what CLI11 stores about each option.
 */
#include "tools/toolkit/command_line.h"

#include <algorithm>

#include <CLI/CLI.hpp>

#include "tools/toolkit/failure.h"
#include "tools/toolkit/number_text.h"

namespace toolkit {

namespace {

// What CLI11 stores for a flag given without "=VALUE" (and for "--trace"):
// a byte no argument holds.
const char kBare[] = "\x1f";

// Help lines: each entry indented by two spaces, an option padded to 15
// columns, its help two spaces after it, wrapped at 79 columns.
constexpr size_t kHelpIndent = 2;
constexpr size_t kHelpGap = 2;
// An option's help starts after 2 + 15 + 2 = 19 characters, which leaves 60 of the 79 for its
// text.
constexpr size_t kOptionColumn = 15;
constexpr size_t kHelpWidth = 79;

// Greedy wrapping by words. `first_room` is separate because the caller may already have written
// something on the first line; later lines get the full width less `indent`, which must be smaller
// than kHelpWidth.
std::string Wrapped(const std::string& text, size_t indent, size_t first_room) {
    std::string out;
    size_t room = first_room;
    size_t line = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 counts the space before the word: with a room of 60 and 54 characters written, a
        // word of 5 still fits and one of 6 moves down. At the start of a line the test is
        // skipped, so a word wider than the room runs over instead of leaving an empty line.
        if (line > 0 && line + 1 + word.size() > room) {
            out += "\n" + std::string(indent, ' ');
            room = kHelpWidth - indent;
            line = 0;
        }
        if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
        at = end + 1;
    }
    return out;
}

}  // namespace

// A head longer than `head_width` shortens only the first line. "--trace-addresses names|hex" has
// 27 characters, so its text starts at column 31 with 48 left, while the wrapped lines go back to
// column 19. The subtraction is unsigned, so a head may have at most 75 characters.
std::string HelpEntry(const std::string& head, const std::string& text, size_t head_width) {
    std::string out = std::string(kHelpIndent, ' ') + head;
    if (head.size() < head_width) out += std::string(head_width - head.size(), ' ');
    const size_t column = kHelpIndent + std::max(head.size(), head_width) + kHelpGap;
    return out + std::string(kHelpGap, ' ') + Wrapped(text, kHelpIndent + head_width + kHelpGap, kHelpWidth - column) +
           "\n";
}

CommandLine::CommandLine(std::string command, std::vector<std::string> usage, std::string description,
                         std::string footer)
    : command_(std::move(command)),
      usage_(std::move(usage)),
      description_(std::move(description)),
      footer_(std::move(footer)),
      app_(new CLI::App("", "sem-host " + command_)) {
    // CLI11 throws CallForHelp for this flag, which Parse turns into its answer false.
    app_->set_help_flag("-h,--help", "this text");
    // A module file may be named /like/this on every platform.
    app_->allow_windows_style_options(false);
    // Unknown options are collected and reported in the tool's words.
    app_->allow_extras();
}

// Defined here because unique_ptr needs the complete CLI::App to destroy it. Moving is possible
// because the callbacks capture strings and the caller's pointers, not `this`.
CommandLine::CommandLine(CommandLine&&) noexcept = default;
CommandLine::~CommandLine() = default;

void CommandLine::Flag(const std::string& name, bool* given, const std::string& help, const std::string& short_name) {
    const std::string option = "--" + name;
    const std::string prefix = Prefix();
    if (!short_name.empty()) shorts_.emplace_back(name, short_name);
    // The text in braces is the value CLI11 reports for a bare flag. Both spellings carry it, so
    // "-V" and "--version" reach the callback as kBare, while "--version=x" arrives as "x" and is
    // refused.
    app_->add_flag((short_name.empty() ? "" : "-" + short_name + "{" + kBare + "},") + option + "{" + kBare + "}", help)->each([prefix, option, given](const std::string& value) {
        if (value != kBare) throw UsageError(prefix + option + " takes no value, not " + Quoted(value));
        *given = true;
    });
    order_.push_back(name);
}

// Every occurrence gives its value to `take`, in order.
void CommandLine::AddValueOption(const std::string& name, const std::string& value_name, const std::string& help,
                                 std::function<void(const std::string&)> take, const std::string& short_name) {
    if (!short_name.empty()) shorts_.emplace_back(name, short_name);
    // One value belongs to each occurrence, and TakeAll keeps CLI11 from rejecting or dropping
    // repeats: "--x a --x b" calls `take` with "a", then with "b".
    app_->add_option((short_name.empty() ? "" : "-" + short_name + ",") + "--" + name, help)
        ->type_name(value_name)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->each(std::move(take));
    order_.push_back(name);
}

void CommandLine::Value(const std::string& name, const std::string& value_name, std::optional<std::string>* value,
                        const std::string& help, const std::string& short_name) {
    // Each call overwrites the one before, so the last value stays; without the option `*value` is
    // left untouched.
    AddValueOption(name, value_name, help, [value](const std::string& v) { *value = v; }, short_name);
}

void CommandLine::Values(const std::string& name, const std::string& value_name, std::vector<std::string>* values,
                         const std::string& help) {
    AddValueOption(name, value_name, help, [values](const std::string& v) { values->push_back(v); });
}

void CommandLine::OptionalValue(const std::string& name, const std::string& value_name,
                                std::optional<std::string>* value, const std::string& help) {
    // Declared as a flag so that it never consumes the next argument: in "--trace out.json" the
    // second word stays a separate argument. The "[" that opens the type name tells OptionLines to
    // join it without a space.
    app_->add_flag("--" + name + "{" + kBare + "}", help)
        ->type_name("[=" + value_name + "]")
        ->each([value](const std::string& v) { *value = v == kBare ? std::string() : v; });
    optional_values_.push_back({name, value_name});
    order_.push_back(name);
}

// The option is left out of order_, which is what keeps it out of the help.
void CommandLine::Refused(const std::string& name, const std::string& message) {
    const std::string error = Prefix() + message;
    app_->add_flag("--" + name + "{" + kBare + "}")->each([error](const std::string&) { throw UsageError(error); });
}

void CommandLine::Positionals(const std::string& name, std::vector<std::string>* values) {
    app_->add_option(name, *values);
}

// Both options must be declared before this call, as get_option throws for an unknown name. CLI11
// detects the clash; the pair is kept so that Parse can find the message for it.
void CommandLine::Excludes(const std::string& a, const std::string& b, std::string message) {
    app_->get_option("--" + a)->excludes(app_->get_option("--" + b));
    conflicts_.push_back(Conflict{a, b, std::move(message)});
}

void CommandLine::HelpFlagText(const std::string& help) { app_->get_help_ptr()->description(help); }

// The flag tells Parse that the arguments left over are the command and its own arguments, not
// unknown options.
void CommandLine::StopAtCommand() {
    app_->prefix_command();
    stop_at_command_ = true;
}

std::vector<std::string> CommandLine::Rest() const { return app_->remaining(); }

bool CommandLine::Parse(const std::vector<std::string>& args) {
    // "--NAME=" with nothing after it would read as "--NAME" alone (CLI11
    // gives both the same value): it is refused.
    for (const std::string& arg : args) {
        // What follows "--" is not an option, so a file named "--trace=" is let through there.
        if (arg == "--") break;
        for (const auto& o : optional_values_)
            if (arg == "--" + o.first + "=")
                throw UsageError(Prefix() + Quoted(arg) + " names no " + o.second + " (--" + o.first +
                                 " alone takes none)");
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    bool help = false;
    // The order of the handlers matters: CallForHelp and ArgumentMismatch both derive from
    // ParseError and would be swallowed by its handler if that came first.
    try {
        app_->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        help = true;  // an unknown option is still an error
    } catch (const CLI::ArgumentMismatch&) {
        // A value is missing only when its option is the last argument:
        // CLI11 takes any next argument as the value.
        const std::string& last = args.back();
        // Cutting at "=" makes "--timeout" and "--timeout=" give the same message; without a "="
        // find answers npos and the whole argument is kept.
        throw UsageError(Prefix() + last.substr(0, last.find('=')) + " needs a value");
    } catch (const CLI::ParseError& e) {
        // CLI11's exception does not carry the declared message, so the pair is found by which two
        // options were counted. If none matches, CLI11's own text is used.
        if (dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr)
            for (const Conflict& c : conflicts_)
                if (app_->count("--" + c.a) > 0 && app_->count("--" + c.b) > 0) throw UsageError(Prefix() + c.message);
        throw UsageError(Prefix() + e.what());
    }
    if (stop_at_command_) return !help;
    // CLI11 keeps the "--" that ends the options among the extras.
    for (const std::string& arg : app_->remaining()) {
        if (arg == "--") continue;
        // Only the name of a long option is reported: "--foo=bar" is shown as "--foo".
        const std::string option = arg.compare(0, 2, "--") == 0 ? arg.substr(0, arg.find('=')) : arg;
        throw UsageError(command_ + ": unknown option " + Quoted(option) + " (try 'sem-host " + command_ + " --help')");
    }
    return !help;
}

std::string CommandLine::OptionLines(const std::vector<std::string>& names) const {
    std::string out;
    for (const std::string& name : names) {
        const CLI::Option* option = app_->get_option("--" + name);
        std::string head = "--" + name;
        for (const auto& s : shorts_)
            if (s.first == name) head = "-" + s.second + ", " + head;
        const std::string type = option->get_type_name();
        // Gives "--trace[=FILE]" but "--timeout SECONDS"; a plain flag has no type name and stays
        // as it is.
        if (!type.empty()) head += type[0] == '[' ? type : " " + type;
        out += HelpEntry(head, option->get_description(), kOptionColumn);
    }
    return out;
}

std::string CommandLine::Help() const {
    std::string out;
    for (size_t i = 0; i < usage_.size(); ++i) out += (i == 0 ? "usage: " : "       ") + usage_[i] + "\n";
    out += "\n";
    size_t at = 0;
    while (at < description_.size()) {  // each line of the description, wrapped
        // Without a further newline find answers npos, and min turns that into the end of the
        // text. An empty line comes out as a bare newline, which keeps the paragraphs apart.
        const size_t end = std::min(description_.find('\n', at), description_.size());
        out += Wrapped(description_.substr(at, end - at), 0, kHelpWidth) + "\n";
        at = end + 1;
    }
    out += "\n";
    std::vector<std::string> names;
    for (const std::string& name : order_)
        if (!app_->get_option("--" + name)->get_description().empty()) names.push_back(name);
    // The help flag is declared in the constructor and so is missing from order_; it is always
    // listed last.
    names.push_back("help");
    out += OptionLines(names);
    return out + "\n" + footer_;
}

void DeclareTraceOption(CommandLine& line, std::optional<std::string>* trace) {
    line.OptionalValue("trace", "FILE", trace,
                       "every call between host and module, one JSON object per line, to FILE or to stderr");
}

std::string TraceFileHint(const std::vector<std::string>& args, const std::string& word) {
    // Comparing i + 1 with the size, rather than i with size - 1, keeps the unsigned arithmetic
    // right for an empty `args`.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--trace" && args[i + 1] == word)
            return " (a trace file is given with '=': " + Quoted("--trace=" + word) + ")";
    return "";
}

void DeclareModuleOptions(CommandLine& line, ModuleOptions* options) {
    DeclareTraceOption(line, &options->trace);
    line.Value("trace-addresses", "names|hex", &options->trace_addresses,
               "addresses in the trace: names, the same in every run ('DSP record 1', 'lent record 3'; the "
               "default, so that two traces compare), or hex");
    line.Value("timeout", "SECONDS", &options->timeout,
               "time one call into the module may take (default " + std::to_string(kDefaultTimeoutSeconds) +
                   ", 0 for no limit)");
}

// The value is checked here, not in Parse, so a wrong form becomes an error only when the command
// asks for it.
TraceAddressForm ModuleOptions::AddressForm() const {
    TraceAddressForm form = TraceAddressForm::Names;
    if (trace_addresses && !ParseTraceAddressForm(*trace_addresses, &form))
        throw UsageError("--trace-addresses takes names or hex, not " + QuotedCut(*trace_addresses));
    return form;
}

// The text is converted on each call; the lower bound is itself accepted, because 0 means no
// limit.
double ModuleOptions::TimeoutSeconds() const {
    if (!timeout) return kDefaultTimeoutSeconds;
    return RealNumberOption("--timeout", *timeout, 0, LowBound::Taken, kMaxTimeoutSeconds,
                            "takes seconds from 0 (no limit) to " + std::to_string(kMaxTimeoutSeconds));
}

}  // namespace toolkit
