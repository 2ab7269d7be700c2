// sem-host: a command-line host for module files. It loads a .sem file into
// the host stand-in, describes the module, runs it and traces every call.
//
//   sem-host info FILE [--json]
//   sem-host run FILE [--set PIN=VALUE]... [--json]
//   sem-host run FILE --csv
//   sem-host validate ... / sem-host list-rules ...
//
// --trace[=FILE] goes with info and run, before or after the command's name.
// Failures are reported on stderr as "sem-host: <message>" with exit code 1
// (stdout or the trace cannot be written), 2 (usage or input), 3 (the file
// cannot be loaded or is not a module) or 4 (module code crashed, threw or
// hung). Arguments are UTF-8 on every platform (on Windows they are taken
// from the wide command line).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "se_sdk2/se_abi.h"
#include "tools/info_command.h"
#include "tools/run_command.h"
#include "tools/failure.h"
#include "tools/module_guard.h"
#include "tools/module_session.h"
#include "tools/output.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

#if __has_include("tools/validate/validate.h")
#include "tools/validate/validate.h"
#define SEM_HOST_HAS_VALIDATE 1
#endif

#ifndef SEM_HOST_VERSION
#define SEM_HOST_VERSION "0"
#endif

namespace {

const char kHelp[] =
    "sem-host: loads a module file, describes it, runs it and traces it.\n"
    "\n"
    "usage: sem-host COMMAND FILE [OPTIONS]\n"
    "       sem-host --help | --version\n"
    "\n"
    "commands:\n"
    "  info FILE [--json]                      what a host learns of the module:\n"
    "                                          descriptor, records, pin table\n"
    "  run FILE [--set PIN=VALUE]... [--json]  set input pins, show what the\n"
    "                                          module writes to its pins\n"
    "  run FILE --csv                          batch: input rows on stdin, output\n"
    "                                          rows on stdout\n"
#ifdef SEM_HOST_HAS_VALIDATE
    "  validate ...                            check a module file (see\n"
    "                                          'sem-host validate --help')\n"
    "  list-rules                              the rules that validate checks\n"
#endif
    "\n"
    "options of info and run:\n"
    "  --trace[=FILE]     every call between host and module, in order, one JSON\n"
    "                     object per line, written as it happens, to FILE or stderr\n"
    "                     (also before the command)\n"
    "  --timeout SECONDS  time one call into the module may take (default 60)\n"
    "options of every command:\n"
    "  --help             help on the command ('sem-host run --help')\n"
    "\n"
    "What a module prints goes to stderr.\n"
    SEM_HOST_EXIT_CODES_HELP
#ifdef SEM_HOST_HAS_VALIDATE
    "validate has exit codes of its own (see 'sem-host validate --help').\n"
#endif
    ;

int Dispatch(const std::vector<std::string>& args) {
    // Options before the command: --help, --version, --trace[=FILE].
    std::vector<std::string> global;
    size_t i = 0;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            semhost::WriteStdout(kHelp);
            return semhost::kExitOk;
        }
        if (arg == "--version") {
            semhost::WriteStdout("sem-host " SEM_HOST_VERSION " (module framework version " +
                                 std::to_string(SE_FRAMEWORK_VERSION) + ")\n");
            return semhost::kExitOk;
        }
        if (arg == "--trace" || arg.compare(0, 8, "--trace=") == 0) {
            global.push_back(arg);
            continue;
        }
        throw semhost::UsageError("unknown option " + semhost::QuotedCut(arg) + " (try 'sem-host --help')");
    }
    if (i == args.size()) throw semhost::UsageError("no command given (try 'sem-host --help')");
    const std::string command = args[i];
    std::vector<std::string> rest(global);
    rest.insert(rest.end(), args.begin() + static_cast<long>(i) + 1, args.end());
    if (command == "info") return semhost::RunInfoCommand(rest);
    if (command == "run") return semhost::RunModuleCommand(rest);
#ifdef SEM_HOST_HAS_VALIDATE
    if (command == "validate" || command == "list-rules") {
        if (!global.empty())
            throw semhost::UsageError(command + " takes no " + semhost::Quoted(global[0]) + ": --trace goes with info and run");
        std::vector<std::string> strings;
        strings.push_back(command);
        strings.insert(strings.end(), rest.begin(), rest.end());
        std::vector<char*> argv;
        for (std::string& s : strings) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        const int argc = static_cast<int>(strings.size());
        return command == "validate" ? semhost::RunValidate(argc, argv.data())
                                     : semhost::RunListRules(argc, argv.data());
    }
#endif
    throw semhost::UsageError("unknown command " + semhost::Quoted(command) + " (try 'sem-host --help')");
}

// The arguments as UTF-8.
std::vector<std::string> Arguments(int argc, char** argv) {
#if defined(_WIN32)
    // argv is in the ANSI code page, which cannot hold every file name.
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(n > 0 ? static_cast<size_t>(n) : 1u, '\0');
        if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], n, nullptr, nullptr);
        arg.pop_back();  // the NUL
        args.push_back(arg);
    }
    LocalFree(wide);
    return args;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Dispatch(Arguments(argc, argv));
    } catch (...) {
        // An exception that left module code is the module's, whatever it is.
        if (semhost::ModuleCallOpen()) semhost::ReportModuleException();
        try {
            throw;
        } catch (const semhost::Failure& f) {
            try {
                semhost::FlushStdout();
            } catch (...) {
            }
            std::fprintf(stderr, "sem-host: %s\n", f.message.c_str());
            if (semhost::ModuleSession::ModuleAbandoned()) {
                std::fflush(stderr);
                std::_Exit(f.code);
            }
            return f.code;
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "sem-host: out of memory\n");
            return semhost::kExitOutput;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sem-host: %s\n", e.what());
            return semhost::kExitOutput;
        }
    }
}
