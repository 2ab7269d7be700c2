// Reading a text the module hands out without trusting it to end: at most a
// given number of bytes, and never past memory that cannot be read. (The
// module guard's ReadModuleText, tools/toolkit/module_guard.h, ends the tool
// instead; a check must report what it found and go on.)
#ifndef TOOLS_VALIDATE_CHECK_UNTRUSTED_TEXT_H
#define TOOLS_VALIDATE_CHECK_UNTRUSTED_TEXT_H

#include <cstddef>
#include <string>

namespace validator {

// The longest text a module may hand the host (descriptor and pin texts).
inline constexpr size_t kMaxText = 65536;

struct UntrustedText {
    bool null = false;
    bool unreadable = false;  // the memory ends (or cannot be read) before a NUL
    bool too_long = false;    // no NUL within `max` bytes
    std::string text;         // the bytes before the NUL (or all that could be read)
    bool ok() const { return !null && !unreadable && !too_long; }
    // "" when ok; otherwise what is wrong, for a message about `what`.
    std::string Problem(const std::string& what, size_t max) const;
};

UntrustedText ReadUntrustedText(const char* p, size_t max = kMaxText);

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_UNTRUSTED_TEXT_H
