// On Windows: points entries of a loaded module's import table at the tool's
// own functions, so that the module's calls of them are seen (the exit watch,
// the handler watch). Calls the module makes through GetProcAddress, or from
// DllMain before the table is patched, are not.
#ifndef TOOLS_TOOLKIT_MODULE_IMPORTS_H
#define TOOLS_TOOLKIT_MODULE_IMPORTS_H

#include <cstddef>

namespace toolkit {

struct ImportRedirect {
    const char* library;  // lower case, "msvcrt.dll"
    const char* name;     // the function's name
    void** original;      // set to the module's own entry the first time it is seen
    void* replacement;
};

// Patches every import of `native_module` (an HMODULE) that `redirects`
// names; nothing on other systems.
void RedirectImports(void* native_module, const ImportRedirect* redirects, size_t count);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_MODULE_IMPORTS_H
