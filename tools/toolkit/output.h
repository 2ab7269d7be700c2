// The tool's output. A command builds its whole output first and writes it
// in one go, so that a failure leaves nothing partial on stdout; only the
// --csv stream writes as it goes.
//
// While module code can run, the process's stdout is not the tool's: after
// ClaimStdout the standard output descriptor (and on Windows the standard
// output handle) points at stderr, so whatever a module prints lands there,
// and the tool writes to a descriptor of its own that still leads to the
// original stdout.
#ifndef TOOLS_TOOLKIT_OUTPUT_H
#define TOOLS_TOOLKIT_OUTPUT_H

#include <cstddef>
#include <string>

namespace toolkit {

// Puts /dev/null on each of the three standard descriptors that the tool
// started without, so that no file the tool opens later (a trace) takes
// their number; a stdout that was closed stays one that every write fails
// on. First thing in the program; ClaimStdout calls it too.
void KeepStandardDescriptors();

// Takes stdout for the tool; once per process, before the module is loaded.
void ClaimStdout();

// Writes `text` and flushes; a failed write is a Failure with kExitOutput.
void WriteStdout(const std::string& text);

// Buffered writing for streams: Append keeps up to kStdoutBuffer bytes
// before it writes.
inline constexpr size_t kStdoutBuffer = 64 * 1024;
void AppendStdout(const std::string& text);
void AppendStdout(const char* text, size_t size);
void FlushStdout();

// Writes what is buffered, ignoring errors; safe in a signal handler.
void FlushStdoutForExit() noexcept;

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_OUTPUT_H
