// The library's two exports: the descriptor and the factory of the halves.
#include <new>

#include "polar/GuiModule.h"
#include "polar/Module.h"
#include "polar/about.h"

extern "C" {

SE_EXPORT int32_t SE_ENTRY getModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor) {
    descriptor->frameworkVersion = SE_FRAMEWORK_VERSION;
    if (moduleIndex != 0) return 0;
    descriptor->identifier = polar::kIdentifier;
    descriptor->displayName = polar::kDisplayName;
    descriptor->aboutText = polar::kAboutText;
    descriptor->propertyBits = SE_PROPERTY_BITS;
    return 1;
}

SE_EXPORT void* SE_ENTRY makeModule(int32_t moduleIndex, int32_t type, SEHostCallback hostCallback,
                                    intptr_t hostValue) {
    if (moduleIndex != 0) return nullptr;
    // The constructors only store values; nothing here can throw once the
    // storage exists, and a failed allocation answers null.
    switch (type) {
        case MT_DSP: {
            Module* half = new (std::nothrow) Module(hostCallback, hostValue);
            return half ? half->Record() : nullptr;
        }
        case MT_GUI: {
            GuiModule* half = new (std::nothrow) GuiModule(hostCallback, hostValue);
            return half ? half->Record() : nullptr;
        }
        default:
            return nullptr;
    }
}

}  // extern "C"

