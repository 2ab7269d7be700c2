// Which part of a module a call belongs to, and the one way each is named:
// the key of traces and reports ("dsp") and the word of messages ("DSP",
// as in "the DSP half", "DSP dispatcher").
#ifndef HOST_HALF_H
#define HOST_HALF_H

#include <cstdint>

namespace standin {

enum class Half : uint8_t {
    Factory,  // getModuleProperties, makeModule
    Dsp,
    Gui,
    Unknown,  // no half: a callback with a record the host never received
};

// "factory", "dsp", "gui", "unknown": the key of traces and JSON reports.
constexpr const char* HalfName(Half half) {
    switch (half) {
        case Half::Factory: return "factory";
        case Half::Dsp: return "dsp";
        case Half::Gui: return "gui";
        default: return "unknown";
    }
}

// "factory", "DSP", "GUI", "unknown": the word of messages.
constexpr const char* HalfTitle(Half half) {
    switch (half) {
        case Half::Factory: return "factory";
        case Half::Dsp: return "DSP";
        case Half::Gui: return "GUI";
        default: return "unknown";
    }
}

}  // namespace standin

#endif  // HOST_HALF_H
