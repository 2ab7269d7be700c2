// The C++ exception being handled, named by its type and message.
#ifndef TOOLS_VALIDATE_CURRENT_EXCEPTION_H
#define TOOLS_VALIDATE_CURRENT_EXCEPTION_H

#include <string>

namespace semtool::validate {

// Inside a catch block: the exception being handled, as "a C++ exception of
// type T (what(): ...)", type and message where they can be had.
std::string CurrentException();

}  // namespace semtool::validate

#endif  // TOOLS_VALIDATE_CURRENT_EXCEPTION_H
