// The module file's two exports: the descriptor and the factory of the halves.
#include <new>

#include "dsp_half.h"
#include "gui_half.h"

extern "C" {

SE_EXPORT int32_t SE_ENTRY getModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor) {
    descriptor->frameworkVersion = SE_FRAMEWORK_VERSION;
    if (moduleIndex != 0) return 0;  // one module in this file
    descriptor->identifier = SE_MODULE_IDENTIFIER;  // se_add_module's IDENTIFIER
    descriptor->displayName = "Example Switch";
    descriptor->aboutText = "Example Switch 1.0\n\nA mode that the GUI half keeps: Off or On.";
    descriptor->propertyBits = SE_PROPERTY_BITS;
    return 1;
}

SE_EXPORT void* SE_ENTRY makeModule(int32_t moduleIndex, int32_t type, SEHostCallback hostCallback,
                                    intptr_t hostValue) {
    if (moduleIndex != 0) return nullptr;
    // A failed allocation answers null; the constructors throw nothing.
    switch (type) {
        case MT_DSP: {
            SwitchDsp* half = new (std::nothrow) SwitchDsp(hostCallback, hostValue);
            return half ? half->Record() : nullptr;
        }
        case MT_GUI: {
            SwitchGui* half = new (std::nothrow) SwitchGui(hostCallback, hostValue);
            return half ? half->Record() : nullptr;
        }
        default:
            return nullptr;
    }
}

}  // extern "C"
