// The library's two exports: the descriptor and the factory of the halves.
#include "polar/GuiModule.h"
#include "polar/Module.h"
#include "polar/about.h"
#include "se_sdk2/se_module_exports.h"

extern "C" {

SE_EXPORT int32_t SE_ENTRY getModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor) {
    return se::DescribeModule(moduleIndex, descriptor, polar::kIdentifier, polar::kDisplayName, polar::kAboutText);
}

SE_EXPORT void* SE_ENTRY makeModule(int32_t moduleIndex, int32_t type, SEHostCallback hostCallback,
                                    intptr_t hostValue) {
    return se::MakeHalf<Module, GuiModule>(moduleIndex, type, hostCallback, hostValue);
}

}  // extern "C"
