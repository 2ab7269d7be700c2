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

// "0x7FFF0000", "0x1F7F", "0x0A": upper case, at least `digits` digits (a
// value that needs more keeps all of them).
inline std::string HexUpper(uint64_t value, int digits = 1) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits < 1 ? 1 : digits > 16 ? 16 : digits,
                  static_cast<unsigned long long>(value));
    return buf;
}

// "0x5345504C": a 32-bit word (magic, property bits, flags), eight upper-case digits.
inline std::string HexWord(uint32_t value) { return HexUpper(value, 8); }

}  // namespace standin

#endif  // HOST_HEX_H
