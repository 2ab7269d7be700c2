// Naming the C++ exception being handled: its demangled type and what().
#include "tools/validate/check/current_exception.h"

#include <exception>

#include "tools/toolkit/demangle.h"
#include "tools/validate/check/untrusted_text.h"

namespace validator {

namespace {

// The most of an exception's what() the message keeps.
constexpr size_t kMaxWhat = 1024;

}  // namespace

std::string CurrentException() {
    const std::string type = toolkit::CurrentExceptionType();
    std::string text = "a C++ exception of type " + (type.empty() ? std::string("unknown type") : type);
    try {
        throw;
    } catch (const std::exception& e) {
        // what() comes from module code: read without trusting it to end.
        text += " (what(): " + ReadUntrustedText(e.what(), kMaxWhat).text + ")";
    } catch (...) {
    }
    return text;
}

}  // namespace validator
