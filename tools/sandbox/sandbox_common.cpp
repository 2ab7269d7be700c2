// What both platforms share: the marker, the names of the attempts, the
// limits the outer side could not enforce.
#include <cstdlib>
#include <cstring>

#include "tools/sandbox/sandbox.h"
#include "tools/sandbox/sandbox_internal.h"

namespace sandbox {

bool Inside() {
    const char* marker = std::getenv(kInsideVariable);
    return marker != nullptr && std::strcmp(marker, kInsideValue) == 0;
}

const char* AttemptName(Attempt kind) { return kind == Attempt::Network ? "network" : "processes"; }

std::vector<std::string> UnenforcedLimits() {
    std::vector<std::string> lines;
    const char* text = std::getenv(kUnenforcedVariable);
    if (text == nullptr) return lines;
    std::string line;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace sandbox
