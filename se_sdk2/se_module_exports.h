// What the two exports of a file holding one module answer, for a module's
// own getModuleProperties and makeModule to return: the descriptor of module
// 0 and the factory of its two halves.
#ifndef SE_SDK2_SE_MODULE_EXPORTS_H
#define SE_SDK2_SE_MODULE_EXPORTS_H

#include <new>

#include "se_sdk2/se_abi.h"

namespace se {

// getModuleProperties for a file of one module: the framework version for
// every index, the three texts and the property bits for index 0 (answer 1),
// nothing more for any other (answer 0).
inline int32_t DescribeModule(int32_t moduleIndex, SEModuleDescriptor* descriptor, const char* identifier,
                              const char* displayName, const char* aboutText) noexcept {
    descriptor->frameworkVersion = SE_FRAMEWORK_VERSION;
    if (moduleIndex != 0) return 0;
    descriptor->identifier = identifier;
    descriptor->displayName = displayName;
    descriptor->aboutText = aboutText;
    descriptor->propertyBits = SE_PROPERTY_BITS;
    return 1;
}

// makeModule for a file of one module whose halves are DspHalf (MT_DSP) and
// GuiHalf (MT_GUI): the new half's record; null for another index or type,
// and when no storage is left. The halves' constructors only store values.
template <class DspHalf, class GuiHalf>
void* MakeHalf(int32_t moduleIndex, int32_t type, SEHostCallback hostCallback, intptr_t hostValue) noexcept {
    if (moduleIndex != 0) return nullptr;
    switch (type) {
        case MT_DSP: {
            DspHalf* half = new (std::nothrow) DspHalf(hostCallback, hostValue);
            return half ? static_cast<void*>(half->Record()) : nullptr;
        }
        case MT_GUI: {
            GuiHalf* half = new (std::nothrow) GuiHalf(hostCallback, hostValue);
            return half ? static_cast<void*>(half->Record()) : nullptr;
        }
        default:
            return nullptr;
    }
}

}  // namespace se

#endif  // SE_SDK2_SE_MODULE_EXPORTS_H
