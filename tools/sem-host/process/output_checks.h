// The process command's verdicts on the output, each asked for by an option:
// --reference REF.wav [--tolerance X], the output compared sample by sample
// with a reference file; --check, the faults the summary counts made an
// exit code. Either failing is exit code 1 (kExitRuleFailures), with one
// line naming what failed and its counts.
//
// Two samples agree when their difference is at most the tolerance (an
// absolute difference, 0 by default: the same value), or when both are NaN;
// an infinity agrees only with itself, and its difference to anything else
// is infinite. The reference has one channel per audio output, in their
// order (as --out writes them), and as many frames as the input has
// samples; its rate is not compared.
#ifndef TOOLS_SEM_HOST_PROCESS_OUTPUT_CHECKS_H
#define TOOLS_SEM_HOST_PROCESS_OUTPUT_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace toolkit {

struct ProcessCommandRequest;
struct BlockLoopResult;
struct OutputPin;

// Where the output and the reference differ most, and first.
struct ReferenceResult {
    bool compared = false;
    uint64_t differing = 0;  // samples beyond the tolerance, over every channel
    uint64_t first_sample = 0;
    size_t first_channel = 0;  // from 0
    float first_output = 0, first_reference = 0;
    double largest = 0;  // the largest difference (infinite for a NaN or an infinity against a number)
    uint64_t largest_sample = 0;
    size_t largest_channel = 0;
};

// The difference of two samples as the comparison takes it.
double SampleDifference(float output, float reference);
// A difference as text: "inf", or the float's shortest form.
std::string ReferenceDifferenceText(double d);

// Compares block after block of the output with the reference file.
class ReferenceComparison {
public:
    // `request.reference` opened; a usage error naming both for a reference
    // whose channels are not the module's audio outputs.
    ReferenceComparison(ProcessCommandRequest& request, const std::vector<OutputPin>& outputs);
    // The next `n` samples of output `channel`'s buffers, `outputs[j]` the
    // buffer of output j, from sample `at`.
    void Compare(const std::vector<const float*>& outputs, size_t n, uint64_t at);
    const ReferenceResult& result() const { return result_; }

private:
    ProcessCommandRequest& request_;
    std::vector<float> frames_;
    ReferenceResult result_;
};

// The --check counts.
struct CheckResult {
    bool checked = false;
    uint64_t unwritten = 0;       // output samples
    uint64_t changed_blocks = 0;  // blocks in which an input buffer was changed, over the inputs
    uint64_t nan = 0, infinite = 0;
    bool Failed() const { return unwritten + changed_blocks + nan + infinite > 0; }
};
CheckResult CheckOutput(const BlockLoopResult& result);

// The line of exit code 1 for what failed ("" when nothing did): the
// reference's first difference, the largest, the count; the check's counts.
std::string OutputVerdict(const ProcessCommandRequest& request, const BlockLoopResult& result);

}  // namespace toolkit

#endif  // TOOLS_SEM_HOST_PROCESS_OUTPUT_CHECKS_H
