// Wrong: the file defines getModuleProperties and no makeModule (its author
// renamed the factory). The module file must not link: a host would load
// it and find no factory.
#include "se_sdk2/se_abi.h"

extern "C" SE_EXPORT int32_t SE_ENTRY getModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor) {
    (void)moduleIndex;
    (void)descriptor;
    return 0;
}

extern "C" SE_EXPORT void* SE_ENTRY makeModuleHalf(int32_t moduleIndex, int32_t type, SEHostCallback hostCallback,
                                                   intptr_t hostValue) {
    (void)moduleIndex;
    (void)type;
    (void)hostCallback;
    (void)hostValue;
    return nullptr;
}
