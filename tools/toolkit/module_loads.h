// Who is told of each module file the tool loads, once it is loaded and
// before any of its entries runs (the sandbox points the module's imports at
// its own functions under Windows, tools/sandbox/). The toolkit only tells:
// it knows nothing of what the observer does.
#ifndef TOOLS_TOOLKIT_MODULE_LOADS_H
#define TOOLS_TOOLKIT_MODULE_LOADS_H

namespace toolkit {

// `native_module` as ModuleLibrary::native_handle answers it (an HMODULE,
// or dlopen's handle).
using ModuleLoadObserver = void (*)(void* native_module);

// Sets the one observer (nullptr: none); from the main thread, before a
// module is loaded.
void ObserveModuleLoads(ModuleLoadObserver observer);

// Called where a module file was just loaded (ModuleSession, the
// validator's CheckContext).
void ModuleLoaded(void* native_module);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_MODULE_LOADS_H
