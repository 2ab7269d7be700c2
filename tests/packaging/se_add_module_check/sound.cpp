// A module file of the two entry points and nothing else: it links. Its
// identifier comes from se_add_module (SE_MODULE_IDENTIFIER).
#include <string_view>

#include "se_sdk2/se_abi.h"

static_assert(std::string_view(SE_MODULE_IDENTIFIER) == "Sound_Module", "SE_MODULE_IDENTIFIER is se_add_module's IDENTIFIER");

extern "C" SE_EXPORT int32_t SE_ENTRY getModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor) {
    (void)moduleIndex;
    (void)descriptor;
    return 0;
}

extern "C" SE_EXPORT void* SE_ENTRY makeModule(int32_t moduleIndex, int32_t type, SEHostCallback hostCallback,
                                               intptr_t hostValue) {
    (void)moduleIndex;
    (void)type;
    (void)hostCallback;
    (void)hostValue;
    return nullptr;
}
