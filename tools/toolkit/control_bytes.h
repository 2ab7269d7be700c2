// The bytes the tools never pass on as they are: the control bytes below
// 0x20 and DEL. Messages show them as \xNN (QuotedCut), JSON escapes them,
// CSV input refuses them (all but the tab).
#ifndef TOOLS_TOOLKIT_CONTROL_BYTES_H
#define TOOLS_TOOLKIT_CONTROL_BYTES_H

namespace toolkit {

inline constexpr unsigned char kFirstPrintable = 0x20;  // the space
inline constexpr unsigned char kDel = 0x7F;

constexpr bool IsControlByte(unsigned char c) { return c < kFirstPrintable || c == kDel; }

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_CONTROL_BYTES_H
