// The example gain module's two exports: the descriptor and the factory of
// the halves. Copy this file as it is and change the texts.
#include <new>

#include "dsp_half.h"
#include "gui_half.h"

extern "C" {

SE_EXPORT int32_t SE_ENTRY getModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor) {
    descriptor->frameworkVersion = SE_FRAMEWORK_VERSION;  // for every index
    if (moduleIndex != 0) return 0;                       // one module in this file
    descriptor->identifier = SE_MODULE_IDENTIFIER;        // se_add_module's IDENTIFIER: the file's name
    descriptor->displayName = "Example Gain";
    descriptor->aboutText =
        "Example Gain 1.0\n\nOut = In * Gain (Curve Linear) or In * Gain * Gain (Curve Squared),"
        " the gain smoothed over 5 ms; it fades in at open.";
    descriptor->propertyBits = SE_PROPERTY_BITS;
    return 1;
}

SE_EXPORT void* SE_ENTRY makeModule(int32_t moduleIndex, int32_t type, SEHostCallback hostCallback,
                                    intptr_t hostValue) {
    if (moduleIndex != 0) return nullptr;
    // A failed allocation answers null; the constructors throw nothing.
    switch (type) {
        case MT_DSP: {
            GainDsp* half = new (std::nothrow) GainDsp(hostCallback, hostValue);
            return half ? half->Record() : nullptr;
        }
        case MT_GUI: {
            GainGui* half = new (std::nothrow) GainGui(hostCallback, hostValue);
            return half ? half->Record() : nullptr;
        }
        default:
            return nullptr;
    }
}

}  // extern "C"
