// Naming the C++ exception being handled: its demangled type and what().
#include "tools/validate/check/current_exception.h"

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include "tools/validate/check/untrusted_text.h"

namespace validator {

namespace {

// The most of an exception's what() the message keeps.
constexpr size_t kMaxWhat = 1024;

}  // namespace

std::string CurrentException() {
    std::string type = "unknown type";
    if (const std::type_info* t = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
        type = status == 0 && name != nullptr ? name : t->name();
        std::free(name);
    }
    std::string text = "a C++ exception of type " + type;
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
