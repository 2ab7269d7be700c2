// The type of the C++ exception being handled, by its name in the source:
// for the module guard's report and the validator's verdicts.
#ifndef TOOLS_TOOLKIT_DEMANGLE_H
#define TOOLS_TOOLKIT_DEMANGLE_H

#include <string>

namespace toolkit {

// Inside a catch block: the demangled type of the exception being handled
// ("std::runtime_error"; the mangled name where it cannot be demangled), or
// "" when it is no C++ exception or none is being handled.
std::string CurrentExceptionType();

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_DEMANGLE_H
