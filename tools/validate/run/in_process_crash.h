// validate --in-process: a crash of module code ends the tool with exit
// code 4 (a crash), as it does when a group's child dies, with one line that
// names the rule that was running: a fatal signal (Linux), an unhandled
// exception (Windows), or a sanitizer's report (the sanitized native build,
// whose runtime would otherwise exit with 1).
#ifndef TOOLS_VALIDATE_RUN_IN_PROCESS_CRASH_H
#define TOOLS_VALIDATE_RUN_IN_PROCESS_CRASH_H

namespace validator {

// Installs the handlers; once per process, before the first rule runs.
void ExitOnCrashInProcess();

// The rule that runs now (a catalogue ID, which lives as long as the
// process), or null; the handlers name it.
void NoteRunningRule(const char* id);

}  // namespace validator

#endif  // TOOLS_VALIDATE_RUN_IN_PROCESS_CRASH_H
