// The one hex formatter of the host stand-in and the tools: addresses and
// words in messages, breaches and reports.
#ifndef HOST_HEX_H
#define HOST_HEX_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace standin {

// "0x7f3a12c0", "0x0": lower case, no padding.
inline std::string Hex(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}
template <typename T>
std::string Hex(const T* pointer) {
    return Hex(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)));
}

// "0x5345504C": a 32-bit word (magic, property bits, flags), eight upper-case digits.
inline std::string HexWord(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(value));
    return buf;
}

}  // namespace standin

#endif  // HOST_HEX_H
