// The progress lines of sem-host validate on stderr.
#include "tools/validate/report/progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define SE_ISATTY _isatty
#define SE_FILENO _fileno
#else
#include <unistd.h>
#define SE_ISATTY isatty
#define SE_FILENO fileno
#endif

namespace validator {

// --progress wins over both other conditions: with it, the lines appear even with --json or when
// stderr goes to a file.
Progress::Progress(const Options& o) : on_(o.progress || (!o.json && SE_ISATTY(SE_FILENO(stderr)) != 0)) {}

std::string ProgressLine(const std::string& group, int done, int total, double seconds) {
    char line[160];
    std::snprintf(line, sizeof line, "sem-host validate: [%s] %d of %d rules done, %.1f s\n", group.c_str(), done,
                  total, seconds);
    return line;
}

// The time counts from the construction of this object, so it has to be made before the first
// group runs. The flush shows the line at once, even where stderr is redirected and buffered.
void Progress::GroupDone(const std::string& group, int done, int total) {
    if (!on_ || total == 0) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fputs(ProgressLine(group, done, total, seconds).c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace validator
