// Writing to stdout. A command builds its whole output first and writes it
// in one go, so that a failure leaves nothing partial on stdout; only the
// --csv stream writes as it goes.
#ifndef TOOLS_OUTPUT_H
#define TOOLS_OUTPUT_H

#include <string>

namespace semhost {

// Writes `text` and flushes; a failed write is a Failure with kExitOutput.
void WriteStdout(const std::string& text);

}  // namespace semhost

#endif  // TOOLS_OUTPUT_H
