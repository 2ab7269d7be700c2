/*
 * Judges the rendered output in two independent ways and words the result. ReferenceComparison is
 * built once the output pins are known, then takes the blocks in playing order, reading as many
 * frames from the reference as each block has samples and keeping running figures in one
 * ReferenceResult. CheckOutput only adds up counters that the pins already hold. OutputVerdict
 * comes last: it turns both results into one line, or an empty string when neither failed.
 */
#include "tools/sem-host/process/output_checks.h"

#include <cmath>
#include <limits>

#include "se_sdk2/se_float_bits.h"
#include "tools/sem-host/process/block_loop.h"
#include "tools/sem-host/process/process_request.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/float_text.h"
#include "tools/toolkit/pin_names.h"

namespace toolkit {

namespace {

std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Infinity is caught before the narrowing to float; SampleDifference returns it whenever a
// non-finite sample meets a different value.
std::string ReferenceDifferenceText(double d) {
    return std::isinf(d) ? std::string("inf") : FloatText(static_cast<float>(d));
}

double SampleDifference(float output, float reference) {
    // Equal bits settle identical samples, equal infinities included, and two NaNs agree whatever
    // their payloads. 0.0 and -0.0 have different bits but fall through to the subtraction, which
    // gives 0 too.
    if (se::FloatBits(output) == se::FloatBits(reference) || (std::isnan(output) && std::isnan(reference))) return 0;
    if (!std::isfinite(output) || !std::isfinite(reference))
        return output == reference ? 0 : std::numeric_limits<double>::infinity();
    // Widened before subtracting, so the difference is not rounded to float before it meets the
    // double tolerance.
    return std::fabs(static_cast<double>(output) - static_cast<double>(reference));
}

// Keeps a reference to the request, which must outlive this object, and needs `request.reference`
// already open, since it is dereferenced at once.
ReferenceComparison::ReferenceComparison(ProcessCommandRequest& request, const std::vector<OutputPin>& outputs)
    : request_(request) {
    const AudioReader& ref = *request.reference;
    if (static_cast<size_t>(ref.channels()) != outputs.size()) {
        std::string pins;
        for (const OutputPin& o : outputs) pins += (pins.empty() ? "" : ", ") + DspPinLabel(*o.info, o.dsp);
        throw UsageError(kProcessCommandPrefix + std::string("--reference ") + Quoted(*request.reference_path) +
                         " has " + Count(static_cast<uint64_t>(ref.channels()), "channel", "channels") +
                         ", the module " + Count(outputs.size(), "audio output", "audio outputs") + " (" + pins +
                         "): the reference has one channel per audio output");
    }
    // Room for one block of interleaved frames: 512 samples and 2 outputs need 1024 floats.
    // Compare must therefore not be given more than `request.block` samples.
    frames_.resize(static_cast<size_t>(request.block) * outputs.size());
    result_.compared = true;
}

void ReferenceComparison::Compare(const std::vector<const float*>& outputs, size_t n, uint64_t at) {
    const size_t channels = outputs.size();
    // The reader moves on with each call, so blocks must come in order and without gaps; `at` only
    // labels positions and does not seek.
    const size_t got = request_.reference->Read(frames_.data(), n);
    if (got != n)  // the header promised the frames (checked with the request)
        throw UsageError(kProcessCommandPrefix + std::string("--reference ") + Quoted(*request_.reference_path) +
                         " ends at frame " + std::to_string(at + got) + ", before the " +
                         std::to_string(request_.total_samples) + " its header gives");
    // Samples run in the outer loop, so the first difference is the earliest in time and, within
    // one sample, the lowest channel.
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < channels; ++c) {
            const float out = outputs[c][i];
            // Interleaved: with 2 channels, sample 3 of channel 1 is at 3 * 2 + 1 = 7.
            const float ref = frames_[i * channels + c];
            const double d = SampleDifference(out, ref);
            // Tracked even within the tolerance. The strict comparison keeps the earliest of equal
            // maxima and leaves the position at 0 when nothing differs.
            if (d > result_.largest) {
                result_.largest = d;
                result_.largest_sample = at + i;
                result_.largest_channel = c;
            }
            // A difference equal to the tolerance still agrees: with 0.5, a difference of 0.5
            // passes. An infinite one exceeds any finite tolerance.
            if (d > request_.tolerance) {
                if (result_.differing == 0) {
                    result_.first_sample = at + i;
                    result_.first_channel = c;
                    result_.first_output = out;
                    result_.first_reference = ref;
                }
                ++result_.differing;
            }
        }
}

// Sums over the pins, so one block in which two inputs were changed counts as two changed blocks.
CheckResult CheckOutput(const BlockLoopResult& result) {
    CheckResult check;
    check.checked = true;
    for (const OutputPin& o : result.outputs) {
        check.unwritten += o.unwritten;
        check.nan += o.nan;
        check.infinite += o.infinite;
    }
    for (const InputPin& in : result.inputs) check.changed_blocks += in.changed_blocks;
    return check;
}

std::string OutputVerdict(const ProcessCommandRequest& request, const BlockLoopResult& result) {
    std::string verdict;
    const ReferenceResult& r = result.reference;
    if (r.compared && r.differing > 0) {
        // The channel numbers index `result.outputs`, so that list must have the order of the
        // buffers given to Compare. They are counted from 0 here and printed from 1, while sample
        // positions are printed from 0.
        const OutputPin& first = result.outputs[r.first_channel];
        const OutputPin& largest = result.outputs[r.largest_channel];
        verdict += "the output differs from --reference " + Quoted(*request.reference_path) + " in " +
                   Count(r.differing, "sample", "samples") + " (tolerance " + FloatText(static_cast<float>(request.tolerance)) +
                   "): first at sample " + std::to_string(r.first_sample) + ", channel " +
                   std::to_string(r.first_channel + 1) + " (" + DspPinLabel(*first.info, first.dsp) + "), " +
                   FloatText(r.first_output) + " where the reference has " + FloatText(r.first_reference) +
                   "; the largest difference " + ReferenceDifferenceText(r.largest) + " at sample " +
                   std::to_string(r.largest_sample) + ", channel " + std::to_string(r.largest_channel + 1) + " (" +
                   DspPinLabel(*largest.info, largest.dsp) + ")";
    }
    const CheckResult& c = result.check;
    if (c.checked && c.Failed()) {
        // Both checks can fail in one run; their texts then share the line.
        if (!verdict.empty()) verdict += "; ";
        verdict += "--check: " + Count(c.unwritten, "output sample", "output samples") + " left unwritten, " +
                   Count(c.changed_blocks, "block", "blocks") + " with an input changed by the module, " +
                   Count(c.nan + c.infinite, "output sample", "output samples") + " not finite (" +
                   std::to_string(c.nan) + " NaN, " + std::to_string(c.infinite) + " infinite)";
    }
    // The prefix goes only before a failure, because callers read an empty string as success.
    return verdict.empty() ? verdict : kProcessCommandPrefix + verdict;
}

}  // namespace toolkit
