// sem-host: a command-line host for module files. It loads a .sem file into
// the host stand-in, describes the module, runs it and traces every call.
//
//   sem-host info FILE [--json]
//   sem-host run FILE [--set PIN=VALUE]... [--json]
//   sem-host run FILE --csv
//   sem-host process FILE [--in IN.wav | --signal SIGNAL] [--out OUT.wav] [OPTIONS]
//   sem-host validate ... / sem-host list-rules ...
//
// --trace[=FILE] goes with info, run and process, before or after the command's name.
// Failures are reported on stderr as "sem-host: <message>" with the exit
// codes of tools/toolkit/exit_codes.h. Arguments are UTF-8 on every platform
// (on Windows they are taken from the wide command line).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "se_sdk2/se_abi.h"
#include "support/text/utf16.h"
#include "tools/sem-host/info_command.h"
#include "tools/sem-host/process_command.h"
#include "tools/sem-host/run_command.h"
#include "tools/sem-host/validate_command.h"
#include "tools/toolkit/command_line.h"
#include "tools/toolkit/crash_frames.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/invoked_as.h"
#include "tools/toolkit/module_guard.h"
#include "tools/toolkit/module_session.h"
#include "tools/toolkit/output.h"
#include "tools/toolkit/tool_version.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

// The commands, with the forms and summaries the help lists.
struct Command {
    const char* name;
    const char* form;
    const char* summary;
    int (*run)(const std::vector<std::string>& args);  // null on a second form of the same command
    bool takes_trace;
};

const Command kCommands[] = {
    {"info", "info FILE [--json]", "what a host learns of the module: descriptor, records, pin table",
     toolkit::RunInfoCommand, true},
    {"run", "run FILE [--set PIN=VALUE]... [--json]", "set input pins, show what the module writes to its pins",
     toolkit::RunModuleCommand, true},
    {"run", "run FILE --csv", "batch: input rows on stdin, output rows on stdout", nullptr, true},
    {"process", "process FILE [--in IN.wav] [--out OUT.wav]",
     "a signal (a WAV file or --signal) through the audio pins, block by block", toolkit::RunProcessCommand, true},
    {"validate", "validate ...", "check a module file (see 'sem-host validate --help')",
     validator::RunValidate, false},
    {"list-rules", "list-rules", "the rules that validate checks", validator::RunListRules, false},
};

// The summaries of the help's command list start in this column.
constexpr size_t kCommandColumn = 38;

std::string CommandList() {
    std::string out;
    for (const Command& c : kCommands) out += toolkit::HelpEntry(c.form, c.summary, kCommandColumn);
    return out;
}

std::string MainHelp(const toolkit::CommandLine& line) {
    toolkit::ModuleOptions module;
    toolkit::CommandLine module_line("info", {}, "", "");
    toolkit::DeclareModuleOptions(module_line, &module);
    return "sem-host: loads a module file, describes it, runs it and traces it.\n"
           "\n"
           "usage: sem-host COMMAND FILE [OPTIONS]\n"
           "       sem-host --help | --version | -V\n"
           "\n"
           "commands:\n" +
           CommandList() +
           "\n"
           "options of info and run, and of process (--trace also before the command):\n" +
           module_line.OptionLines({"trace", "trace-addresses", "timeout"}) +
           "options of every command:\n" + line.OptionLines({"help"}) +
           "options before the command:\n" + line.OptionLines({"version"}) +
           "\n"
           "What a module prints goes to stderr.\n"
           + toolkit::ExitCodesHelp(toolkit::ExitCodesOf::Validate);
}

int RunTool(const std::vector<std::string>& args) {
    // Options before the command: --help, --version, --trace[=FILE].
    bool version = false;
    std::optional<std::string> trace;
    toolkit::CommandLine line("", {}, "", "");
    line.HelpFlagText("this text, or the command's ('sem-host run --help')");
    line.Flag("version", &version, "the tool's version and the module framework version it was built for", "V");
    toolkit::DeclareTraceOption(line, &trace);
    line.StopAtCommand();
    const bool help = !line.Parse(args);
    const std::vector<std::string> rest = line.Rest();
    // The first argument that is no option of the tool's is the command; an
    // unknown option is an error even with --help or --version.
    if (!rest.empty() && rest[0].size() > 1 && rest[0][0] == '-')
        throw toolkit::UsageError("unknown option " + toolkit::QuotedCut(rest[0]) + " (try 'sem-host --help')");
    if (help) {
        toolkit::WriteStdout(MainHelp(line));
        return toolkit::kExitOk;
    }
    if (version) {
        toolkit::WriteStdout(std::string("sem-host ") + toolkit::ToolVersion() + " (module framework version " +
                             std::to_string(SE_FRAMEWORK_VERSION) + ")\n");
        return toolkit::kExitOk;
    }
    if (rest.empty()) throw toolkit::UsageError("no command given (try 'sem-host --help')");
    const std::string& command = rest[0];
    std::vector<std::string> command_args;
    const std::string trace_arg = trace ? (trace->empty() ? "--trace" : "--trace=" + *trace) : "";
    if (trace) command_args.push_back(trace_arg);
    command_args.insert(command_args.end(), rest.begin() + 1, rest.end());
    for (const Command& c : kCommands) {
        if (command != c.name || c.run == nullptr) continue;
        if (trace && !c.takes_trace)
            throw toolkit::UsageError(command + " takes no " + toolkit::Quoted(trace_arg) +
                                      ": --trace goes with info and run, and with process");
        return c.run(command_args);
    }
    const std::string hint = toolkit::TraceFileHint(args, command);
    throw toolkit::UsageError("unknown command " + toolkit::Quoted(command) +
                              (hint.empty() ? " (try 'sem-host --help')" : hint));
}

#if defined(_WIN32)
// The command line's words as UTF-8: argv is in the ANSI code page, which
// cannot hold every file name. A word that is not valid UTF-16 is refused,
// as every text the tool converts is (support/text/utf16.h).
std::vector<std::string> WideWords() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> words;
    std::string why;
    for (int i = 0; wide != nullptr && i < count; ++i) {
        std::string word;
        if (!setext::WideToUtf8(wide[i], &word, &why)) {
            LocalFree(wide);
            throw toolkit::UsageError("argument " + std::to_string(i) + " of the command line is not valid text: " + why);
        }
        words.push_back(word);
    }
    LocalFree(wide);
    return words;
}
#endif

// The arguments as UTF-8.
std::vector<std::string> Arguments(int argc, char** argv) {
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    std::vector<std::string> words = WideWords();
    if (!words.empty()) words.erase(words.begin());
    return words;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

// argv[0] as UTF-8: the tool as the user called it.
std::string InvokedPath(int argc, char** argv) {
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    const std::vector<std::string> words = WideWords();
    return words.empty() ? std::string() : words[0];
#else
    return argc > 0 && argv[0] != nullptr ? argv[0] : "";
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // The module guard's crash report names its frames in a new process.
    const int crash_report = toolkit::CrashReportMain(argc, argv);
    if (crash_report >= 0) return crash_report;
    toolkit::KeepStandardDescriptors();
#if defined(SIGXFSZ)
    // A file size limit (ulimit -f) makes a write fail with EFBIG, which
    // every output reports (exit code 5), instead of killing the tool
    // unannounced; the child processes the tool starts inherit this.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    try {
        toolkit::SetInvokedAs(InvokedPath(argc, argv));
        return RunTool(Arguments(argc, argv));
    } catch (...) {
        // An exception that left module code is the module's, whatever it is.
        if (toolkit::ModuleCallOpen()) toolkit::ReportModuleException();
        try {
            throw;
        } catch (const toolkit::Failure& f) {
            try {
                toolkit::FlushStdout();
            } catch (...) {
            }
            std::fprintf(stderr, "sem-host: %s\n", f.message.c_str());
            if (toolkit::ModuleSession::ModuleAbandoned()) {
                std::fflush(stderr);
                std::_Exit(f.code);
            }
            return f.code;
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "sem-host: out of memory\n");
            return toolkit::kExitInternal;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sem-host: %s\n", e.what());
            return toolkit::kExitInternal;
        }
    }
}
