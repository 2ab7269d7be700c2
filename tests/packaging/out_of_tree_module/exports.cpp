// The module file's two exports: the descriptor and the factory of the halves.
#include "dsp_half.h"
#include "gui_half.h"
#include "se_sdk2/se_module_exports.h"

extern "C" {

SE_EXPORT int32_t SE_ENTRY getModuleProperties(int32_t moduleIndex, SEModuleDescriptor* descriptor) {
    return se::DescribeModule(moduleIndex, descriptor,
                              SE_MODULE_IDENTIFIER,  // se_add_module's IDENTIFIER
                              "Example Switch", "Example Switch 1.0\n\nA mode that the GUI half keeps: Off or On.");
}

SE_EXPORT void* SE_ENTRY makeModule(int32_t moduleIndex, int32_t type, SEHostCallback hostCallback,
                                    intptr_t hostValue) {
    return se::MakeHalf<SwitchDsp, SwitchGui>(moduleIndex, type, hostCallback, hostValue);
}

}  // extern "C"
