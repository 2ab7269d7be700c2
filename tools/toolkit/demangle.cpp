/*
 * Asks the C++ runtime for the type of the exception being handled and turns its mangled name into
 * source form.
 */
#include "tools/toolkit/demangle.h"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace toolkit {

std::string CurrentExceptionType() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return std::string();
    int status = 0;
    char* text = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string out = status == 0 && text != nullptr ? text : type->name();
    // The demangler allocates its result with malloc; free accepts null after a failure.
    std::free(text);
    return out;
}

}  // namespace toolkit
