// What module code does while the validator drives it: heap allocations, heap
// releases and lock calls, counted only while module code runs (the host has
// called into the module and the module is not inside the host callback).
//
// Linux: the tool itself defines malloc, calloc, realloc, free, operator new
// and the pthread lock calls, so a loaded module binds to them; under
// AddressSanitizer the allocator's hooks count allocations instead.
// win32: a module carries its own C runtime, so the tool patches the loaded
// module's import table (msvcrt's allocator, kernel32's heap, critical-section
// and wait calls); what the module does without an import stays unseen.
#ifndef TOOLS_VALIDATE_PROBE_H
#define TOOLS_VALIDATE_PROBE_H

#include <string>

#include "se_sdk2/se_abi.h"

namespace semhost {
namespace probe {

struct Counts {
    long allocations = 0;
    long releases = 0;
    long locks = 0;
};

// Installs the border observer of the host stand-in (once per process).
void Install();

// Makes a loaded module visible to the probe (win32: patches its imports;
// elsewhere nothing to do). `inside` is any address inside the module.
void Attach(const void* inside);

// Counts from Start to Stop; Now reads them while counting goes on.
void Start();
Counts Now();
Counts Stop();

// Empty when the probe sees allocations and locks of module code on this
// build; otherwise what it cannot see.
std::string SelfTest();

}  // namespace probe
}  // namespace semhost

#endif  // TOOLS_VALIDATE_PROBE_H
