// Wrong: makeModule calls a function that no source and no library defines
// (its author forgot a source file). The module file must not link: a
// host would fail to load it, or crash at the first call.
#include "se_sdk2/se_abi.h"

extern "C" void* se_check_factory_nowhere(int32_t moduleIndex, int32_t type);

extern "C" SE_EXPORT int32_t SE_ENTRY getModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor) {
    (void)moduleIndex;
    (void)descriptor;
    return 0;
}

extern "C" SE_EXPORT void* SE_ENTRY makeModule(int32_t moduleIndex, int32_t type, SEHostCallback hostCallback,
                                               intptr_t hostValue) {
    (void)hostCallback;
    (void)hostValue;
    return se_check_factory_nowhere(moduleIndex, type);
}
