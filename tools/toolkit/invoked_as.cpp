// The tool's path as invoked, and words of a command line.
#include "tools/toolkit/invoked_as.h"

#include <cstring>

namespace toolkit {

namespace {

// A function-local static is built on first use, so the path is ready even for a caller running
// during static initialisation.
std::string& Stored() {
    static std::string path = "sem-host";
    return path;
}

}  // namespace

void SetInvokedAs(const std::string& path) {
    if (!path.empty()) Stored() = path;
}

const std::string& InvokedAs() { return Stored(); }

std::string ShellWord(const std::string& word) {
    static const char kPlain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:=@%+,\\";
    // An empty word is quoted as '', or it would vanish from the command line.
    bool plain = !word.empty();
    // strchr also finds the terminator, so a zero byte is excluded by hand.
    for (char c : word) plain &= c != '\0' && std::strchr(kPlain, c) != nullptr;
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace toolkit
