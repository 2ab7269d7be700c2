// The process command's run step: the DSP half driven as a host plays a
// signal, block by block through the DSP session (host/dsp_session.h): the
// settings of --set written and announced, the sample rate and block size
// announced at the open, then the process entry called for each block, the
// audio outputs measured and written to --out.
#ifndef TOOLS_SEM_HOST_PROCESS_BLOCK_LOOP_H
#define TOOLS_SEM_HOST_PROCESS_BLOCK_LOOP_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sem-host/process/process_request.h"
#include "tools/toolkit/module_session.h"
#include "tools/toolkit/pin_values.h"

namespace toolkit {

// An audio input pin and what the module did to its buffer.
struct InputPin {
    const PinInfo* info;
    int32_t dsp;
    std::string source;  // "channel 1", "sine:440", "silence"
    uint64_t changed_blocks = 0;
};

// An audio output pin and what the module wrote into it.
struct OutputPin {
    const PinInfo* info;
    int32_t dsp;
    float peak = 0.0f;
    // The squares of the finite samples, summed in kLanes sums, the n-th
    // finite sample of the pin into sum n % kLanes: independent sums the
    // processor adds at once, and the same figures whatever the blocks.
    static constexpr size_t kLanes = 4;
    double squares[kLanes] = {};
    uint64_t finite = 0;
    uint64_t nan = 0, infinite = 0, subnormal = 0, unwritten = 0, beyond = 0;
    double SumOfSquares() const { return (squares[0] + squares[1]) + (squares[2] + squares[3]); }
    float Rms() const {
        return finite == 0 ? 0.0f : static_cast<float>(std::sqrt(SumOfSquares() / static_cast<double>(finite)));
    }
};

// A --set for a DSP pin: the setting and the pin's index in the DSP session.
struct DspSetting {
    PinSetting setting;
    int32_t dsp;
};

// What the blocks came to; the pins point into the session's pin table.
struct BlockLoopResult {
    std::vector<DspSetting> settings;
    std::vector<InputPin> inputs;
    std::vector<OutputPin> outputs;
    uint64_t samples = 0;
    uint64_t blocks = 0;
    uint64_t entry_calls = 0;  // calls of the process entry
    uint64_t late_events = 0;
};

// Plays the request's input through `session`'s module (created, not yet
// opened) and closes it; the output file is complete on return. A usage
// error for a module without audio pins and for a --set the DSP half cannot
// take, before any block.
BlockLoopResult RunBlocks(ModuleSession& session, ProcessCommandRequest& request);

}  // namespace toolkit

#endif  // TOOLS_SEM_HOST_PROCESS_BLOCK_LOOP_H
