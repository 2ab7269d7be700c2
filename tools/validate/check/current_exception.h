// The C++ exception being handled, named by its type and message.
#ifndef TOOLS_VALIDATE_CHECK_CURRENT_EXCEPTION_H
#define TOOLS_VALIDATE_CHECK_CURRENT_EXCEPTION_H

#include <string>

namespace validator {

// Inside a catch block: the exception being handled, as "a C++ exception of
// type T (what(): ...)", type and message where they can be had.
std::string CurrentException();

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_CURRENT_EXCEPTION_H
