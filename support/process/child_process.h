// Running a program as a child process: its standard streams on files, a
// wait for its end with a timeout, and ending it. Texts (the program, its
// arguments, file names, environment entries) are UTF-8; on win32 they are
// given to the system as UTF-16 (support/text/utf16.h: a text that is not
// valid UTF-8 is refused, and then nothing starts), with the command line
// quoted so that the child's C runtime reads each argument back as it was.
#ifndef SUPPORT_PROCESS_CHILD_PROCESS_H
#define SUPPORT_PROCESS_CHILD_PROCESS_H

#include <chrono>
#include <string>
#include <vector>

namespace seprocess {

// Where the child's standard streams go.
struct Streams {
    std::string input;   // a file read as stdin; "" reads nothing (the null device)
    std::string output;  // a file written as stdout, created or emptied
    std::string error;   // a file written as stderr; "" shares the output file
};

// How the child ended.
struct End {
    bool signalled = false;  // POSIX: ended by a signal
    int signal = 0;
    unsigned long code = 0;  // the exit code (win32: also the code of an exception that ended it)
};

// Why a child could not be started.
struct StartError {
    bool failed = false;
    bool stream = false;  // a stream's file could not be opened (`file` names it)
    std::string file;
    std::string reason;   // "Windows error 5", the C library's text of errno, or "the name is not valid UTF-8: ..."
};

class Child {
public:
    Child() = default;
    ~Child();  // a child still running is killed and waited for
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts args[0] (a path; no search) with `args`. `environment` holds
    // NAME=VALUE entries; empty, the child inherits this process's.
    StartError Start(const std::vector<std::string>& args, const Streams& streams,
                     const std::vector<std::string>& environment = {});

    // True once the child has ended, after waiting at most `timeout`.
    bool Wait(std::chrono::milliseconds timeout);
    // Waits until the child ends.
    void Wait();
    // Ends the child at once and waits for its end.
    void Kill();

    bool running() const { return running_; }
    // The system's id of the running child (POSIX: its pid; win32: its
    // process id), 0 when none runs.
    unsigned long id() const;
    const End& end() const { return end_; }

private:
    bool running_ = false;
    End end_;
#if defined(_WIN32)
    void* process_ = nullptr;
#else
    int pid_ = 0;
#endif
};

// This process's environment, NAME=VALUE entries. On win32 an entry that is
// not valid UTF-16 throws std::runtime_error naming its place and the unit.
std::vector<std::string> Environment();

// One argument as a Windows C runtime's command-line parser reads it back
// (quotes and backslashes escaped where needed); the same on every platform.
std::string QuoteArgument(const std::string& arg);

// The command line of `args`, each quoted, separated by spaces.
std::string CommandLine(const std::vector<std::string>& args);

}  // namespace seprocess

#endif  // SUPPORT_PROCESS_CHILD_PROCESS_H
