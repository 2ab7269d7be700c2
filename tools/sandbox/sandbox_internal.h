// What the two sides of the sandbox share: the variables the outer side
// sets for the run inside.
#ifndef TOOLS_SANDBOX_SANDBOX_INTERNAL_H
#define TOOLS_SANDBOX_SANDBOX_INTERNAL_H

#include <string>

namespace sandbox {

// Set inside the sandbox (by bubblewrap's --setenv, or by the Wine runner).
inline constexpr char kInsideVariable[] = "SEM_HOST_SANDBOX";
inline constexpr char kInsideValue[] = "1";
// The limits that could not be enforced, one "limit: why" a line.
inline constexpr char kUnenforcedVariable[] = "SEM_HOST_SANDBOX_UNENFORCED";
// The home the sandbox hides (its real path), where one is hidden.
inline constexpr char kHiddenHomeVariable[] = "SEM_HOST_SANDBOX_HIDDEN_HOME";

// Inside, whether the process is confined as the marker says: on Linux no
// network but loopback; false with the reason otherwise.
bool InsideChecked(std::string* why);

// Linux, inside, once the filter is in force: the module's calls that start
// a program or open a file the sandbox refuses are seen and named from now
// on (module_calls_linux.cpp).
void WatchModuleCalls();
#if defined(_WIN32)
// Under Windows: points the imports of a module just loaded (its HMODULE)
// at the sandbox's own sockets, program starts and file opens
// (module_imports_win32.cpp).
void RedirectModuleImports(void* native_module);
#endif

}  // namespace sandbox

#endif  // TOOLS_SANDBOX_SANDBOX_INTERNAL_H
