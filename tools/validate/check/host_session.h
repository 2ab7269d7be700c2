// Driving the halves as a host does: the GUI half's pins and their values,
// the DSP half's open, and a whole session of both halves.
#ifndef TOOLS_VALIDATE_CHECK_HOST_SESSION_H
#define TOOLS_VALIDATE_CHECK_HOST_SESSION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/outcome.h"

namespace validator {

// The sample rate the checks announce.
inline constexpr float kSampleRate = 48000.0f;
// The block sizes the rules announce, smallest to largest.
inline constexpr int32_t kBlockSizes[] = {1, 64, 256, 1000, 4096};
inline constexpr int kBlockSizeCount = sizeof kBlockSizes / sizeof kBlockSizes[0];

// The GUI half's pins as the host holds them: one cell per description, empty texts.
void SetUpGuiPins(standin::GuiHalf* gui, const CheckContext& ctx);
// Scenario k of pin values: choices as small integers, everything else floats.
void SetScenario(standin::GuiHalf* gui, const CheckContext& ctx, int k);
// A fresh GUI half of `host` with the pins set up (SetUpGuiPins) and scenario
// 0; null, with a failure in `out`, when makeModule answers none.
standin::GuiHalf* FreshGui(HostBox& host, const CheckContext& ctx, Outcome& out);

// The block sizes of the rules that go through several: --blocks, else
// kBlockSizes; the sample rate of those that announce one: the first of
// --rates, else kSampleRate.
std::vector<int32_t> SweptBlocks(const CheckContext& ctx);
float AnnouncedRate(const CheckContext& ctx);
// "block sizes 1 to 4096", "block size 480": the least and the most of `blocks`.
std::string BlockSizesText(const std::vector<int32_t>& blocks);

// The block size of a real host, for the checks that need one block size.
inline constexpr int32_t kHostBlockSize = 256;
// Long runs clear the host's call log once it holds more calls than this.
inline constexpr size_t kMaxLogKept = 4096;

// The process calls of a session after the GUI half's close.
inline constexpr int kProcessCallsAfterGuiClose = 4;

// Sample rate, block size, the descriptions and DSPOP_OPEN, as a host does.
void OpenDsp(standin::DspHalf* dsp, const CheckContext& ctx, int32_t block_size);
// A session of both halves in the host's order: make both, open the DSP half
// with `block_size`, start the GUI half and notify every pin, then
// `process_calls` rounds of events and a block, the GUI half's close,
// kProcessCallsAfterGuiClose blocks more and the DSP half's close. Each
// block is DspHalf::ProcessBlock: every event the half posts is delivered at
// its stamp, the block split there.
// Without `with_gui`, the DSP half alone.
void RunSession(standin::Host& host, const CheckContext& ctx, int32_t block_size, int process_calls,
                bool with_gui = true);

// Sessions at the block size of a real host and at the smallest one, each
// in a fresh host after a getModuleProperties call: every breach of `kind`
// a failure in `out` naming block size, half and call (the first session
// with one ends it).
void FailOnSessionBreaches(const CheckContext& ctx, standin::BreachKind kind, Outcome& out);

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_HOST_SESSION_H
