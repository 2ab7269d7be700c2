// The handlers of a fault on Linux (the module guard's, validate's child's
// and validate --in-process's): every signal of kFatalSignals
// (process_end.h) taken on an alternate stack, so that a stack overflow
// still reaches its handler.
#ifndef TOOLS_TOOLKIT_FATAL_SIGNALS_H
#define TOOLS_TOOLKIT_FATAL_SIGNALS_H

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

}  // namespace toolkit
#endif

#endif  // TOOLS_TOOLKIT_FATAL_SIGNALS_H
