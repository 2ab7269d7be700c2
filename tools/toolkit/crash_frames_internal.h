// What the two systems' halves of crash_frames.h share (crash_frames_posix.cpp,
// crash_frames_win32.cpp; defined in crash_frames.cpp): the walk of the stack
// with the C++ runtime's unwinder, and how a frame is named by a symbol.
#ifndef TOOLS_TOOLKIT_CRASH_FRAMES_INTERNAL_H
#define TOOLS_TOOLKIT_CRASH_FRAMES_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "tools/toolkit/crash_frames.h"

namespace toolkit {

// Enough unwound frames to pass the handler's own (and, on Linux, the
// signal frame) and still keep kCrashFrameLimit of the module's.
inline constexpr size_t kWalkLimit = 48;

struct UnwoundStack {
    uintptr_t pcs[kWalkLimit];
    size_t count;
};

// The addresses of the calling thread's frames, innermost first (this
// function's own caller among the first), from libgcc's unwinder: nothing
// allocated, safe in a handler. Returns the index of `pc` among them, or
// `walk->count` when the walk does not reach it.
size_t UnwindStack(uintptr_t pc, UnwoundStack* walk);

// The address that frame `index` is named by: a caller's frame holds the
// address after its call, and its name and line are those of the call
// itself (one before); the faulting instruction is its own.
uint64_t AddressToName(const CrashFrames& frames, size_t index);

// The frame named by `symbol` at `symbol_at`: "(name+0x10)", or "(name-0x10)"
// where the frame lies before the symbol.
void NameFrame(NamedFrame* frame, const char* symbol, uint64_t symbol_at);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_CRASH_FRAMES_INTERNAL_H
