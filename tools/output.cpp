/*
 * Writes a text to stdout and flushes, so that errors held back by buffering surface here.
 */
#include "tools/output.h"

#include <cstdio>

#include "tools/failure.h"

namespace semhost {

void WriteStdout(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw Failure(kExitOutput, "cannot write to stdout");
}

}  // namespace semhost
