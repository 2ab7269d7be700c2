// The example gain module's two exports: the descriptor and the factory of
// the halves (se_sdk2/se_module_exports.h answers for a file of one module).
// Copy this file as it is and change the texts.
#include "dsp_half.h"
#include "gui_half.h"
#include "se_sdk2/se_module_exports.h"

extern "C" {

SE_EXPORT int32_t SE_ENTRY getModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor) {
    return se::DescribeModule(moduleIndex, descriptor,
                              SE_MODULE_IDENTIFIER,  // se_add_module's IDENTIFIER: the file's name
                              "Example Gain",
                              "Example Gain 1.0\n\nOut = In * Gain (Curve Linear) or In * Gain * Gain (Curve Squared),"
                              " the gain smoothed over 5 ms; it fades in at open.");
}

SE_EXPORT void* SE_ENTRY makeModule(int32_t moduleIndex, int32_t type, SEHostCallback hostCallback,
                                    intptr_t hostValue) {
    return se::MakeHalf<GainDsp, GainGui>(moduleIndex, type, hostCallback, hostValue);
}

}  // extern "C"
