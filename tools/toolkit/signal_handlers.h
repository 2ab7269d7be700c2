// The tools' signal handlers on Linux, set up in one way each: the handlers
// of a fault (the module guard's, validate's child's and validate
// --in-process's), every signal of kFatalSignals (process_end.h) taken on
// an alternate stack, so that a stack overflow still reaches its handler;
// and the handlers of the signals that end the tool from outside (the
// module guard's, and those of validate's children and of a run of several
// modules, which end their own processes and remove their own files first).
#ifndef TOOLS_TOOLKIT_SIGNAL_HANDLERS_H
#define TOOLS_TOOLKIT_SIGNAL_HANDLERS_H

#if !defined(_WIN32)
#include <signal.h>

namespace toolkit {

using FatalSignalHandler = void (*)(int signal, siginfo_t* info, void* context);

// Gives the calling thread the alternate stack the tools' handlers share
// (64 KiB) and makes `handler` the action of every signal of
// kFatalSignals, with SA_SIGINFO | SA_ONSTACK and `flags` (SA_NODEFER,
// SA_RESETHAND, ...); the actions it replaces go into `previous`, in
// kFatalSignals' order, where it is not null.
void CatchFatalSignals(FatalSignalHandler handler, int flags, struct sigaction* previous = nullptr);

// The signals that end the tool from outside: a kill, Ctrl-C, a closed
// terminal.
inline constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Makes `handler` the action of every signal of kEndingSignals, with `flags`
// and the ending signals blocked while it runs; a signal the tool was
// started to ignore stays ignored.
void CatchEndingSignals(void (*handler)(int signal), int flags = 0);

}  // namespace toolkit
#endif

#endif  // TOOLS_TOOLKIT_SIGNAL_HANDLERS_H
