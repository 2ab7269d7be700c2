/*
 * Formats a finished run as the report the process command prints, either as aligned text or as
 * one JSON object. Both forms read the request for what was asked and the block loop's result for
 * what happened, change neither, and return the whole report as a string for the caller to write.
 * In both, a set request.reader means the input came from a file, so request.in must then hold its
 * name; without a reader, request.generator must be set. The reference and check parts depend on
 * flags in the result that say whether those steps ran.
 */
#include "tools/sem-host/process/process_summary.h"

#include <algorithm>

#include "tools/toolkit/float_text.h"
#include "tools/toolkit/json_writer.h"
#include "tools/toolkit/table_text.h"
#include "tools/toolkit/tool_version.h"

namespace toolkit {

namespace {

// The text's layout: each field's name padded to kFieldColumn, the lines
// under a field (the inputs) indented as far; the table of the outputs with
// columns of fixed width, the name column as wide as the widest name (at
// least its heading) and kColumnGap more.
constexpr size_t kFieldColumn = 9;
constexpr size_t kPinColumn = 5;
constexpr size_t kColumnGap = 2;
constexpr size_t kLevelColumn = 12;  // peak, rms
constexpr size_t kCountColumn = 6;   // nan, inf
// The heading "subnormal" has 9 characters, so 11 leaves the same gap of 2 that kColumnGap gives
// the name column.
constexpr size_t kSubnormalColumn = 11;

// The longest name passed here is "compared" with 8 characters, so the column of 9 still leaves
// one space before the value. The newline is added here, so a value must not bring its own.
std::string Field(const char* name, const std::string& value) { return Padded(name, kFieldColumn) + value + "\n"; }

// Only exactly one takes the singular: 0 gives "0 channels", 1 gives "1 channel".
std::string Channels(size_t n) { return std::to_string(n) + (n == 1 ? " channel" : " channels"); }

}  // namespace

std::string SummaryText(const std::string& path, const ProcessCommandRequest& request, const BlockLoopResult& result) {
    // A generated signal is named with its length in seconds, worked out from the samples that
    // were run and not from request.total_samples. The cast makes the division a floating-point
    // one: 22050 samples at a rate of 44100 are 0.5 s, where integer division would give 0.
    std::string input = request.reader ? *request.in
                                       : request.generator->signal() + " for " +
                                             FloatText(static_cast<float>(result.samples) / request.rate) + " s";
    // These are the file's own channel count and rate, taken from its reader; the rate of the run
    // has its own field below.
    if (request.reader)
        input += " (" + Channels(static_cast<size_t>(request.reader->channels())) + ", " +
                 std::to_string(request.reader->rate()) + " Hz)";
    std::string out = Field("file", path) + Field("input", input);
    // One line per audio input, showing which source fed which pin. The note on changed blocks is
    // left out when the count is zero.
    for (const InputPin& in : result.inputs)
        out += std::string(kFieldColumn, ' ') + in.source + " -> pin " + std::to_string(in.info->index) + " \"" +
               in.info->DisplayName() + "\"" +
               (in.changed_blocks ? "  (changed by the module in " + std::to_string(in.changed_blocks) + " blocks)"
                                  : "") +
               "\n";
    // The guard is needed because front() and back() must not be called on an empty vector. The
    // span printed is right only while result.timed is ordered by sample, since just its two ends
    // are read.
    if (!result.timed.empty())
        out += Field("values", std::to_string(result.timed.size()) + " at their samples, from sample " +
                                   std::to_string(result.timed.front().sample) + " to " +
                                   std::to_string(result.timed.back().sample));
    out += Field("rate", std::to_string(request.rate) + " Hz, blocks of " + std::to_string(request.block) + " samples");
    out += Field("ran", std::to_string(result.samples) + " samples in " + std::to_string(result.blocks) + " blocks, " +
                            std::to_string(result.entry_calls) + " process calls" +
                            (result.late_events > 0 ? ", " + std::to_string(result.late_events) + " events delivered late"
                                                    : ""));
    // The file has one channel per audio output, so the number of output pins is its channel
    // count.
    if (request.out) out += Field("output", *request.out + " (" + Channels(result.outputs.size()) + ", 32-bit float)");
    const ReferenceResult& ref = result.reference;
    // The reference path is dereferenced in here, so compared may be true only when the request
    // has one. The largest difference is printed even when no sample counts as differing, which
    // shows how much of the tolerance was used.
    if (ref.compared)
        out += Field("compared", *request.reference_path + ": " +
                                     (ref.differing == 0 ? std::string("the same")
                                                         : std::to_string(ref.differing) + " samples differ") +
                                     " (tolerance " + FloatText(static_cast<float>(request.tolerance)) +
                                     ", the largest difference " + ReferenceDifferenceText(ref.largest) + ")");
    const CheckResult& check = result.check;
    if (check.checked)
        out += Field("checked", check.Failed() ? std::string("faults found (see the table)")
                                               : std::string("every output sample written and finite, no input changed"));
    const std::string name_heading = "name";
    // Starting from the heading's width keeps the table aligned when the names are shorter than
    // "name" or there are no outputs. With a widest name of 8 characters the column becomes 8 + 2
    // = 10.
    size_t name_width = name_heading.size();
    for (const OutputPin& o : result.outputs) name_width = std::max(name_width, o.info->DisplayName().size());
    const size_t name_column = name_width + kColumnGap;
    out += Padded("pin", kPinColumn) + Padded(name_heading, name_column) + Padded("peak", kLevelColumn) +
           Padded("rms", kLevelColumn) + Padded("nan", kCountColumn) + Padded("inf", kCountColumn) +
           Padded("subnormal", kSubnormalColumn) + "unwritten\n";
    // The cells follow the order of the headings above, so the two statements must change
    // together. The unwritten count ends the row and needs no padding; the note on samples past
    // the block follows it only when there are some.
    for (const OutputPin& o : result.outputs)
        out += Padded(std::to_string(o.info->index), kPinColumn) + Padded(o.info->DisplayName(), name_column) +
               Padded(FloatText(o.peak), kLevelColumn) + Padded(FloatText(o.Rms()), kLevelColumn) +
               Padded(std::to_string(o.nan), kCountColumn) + Padded(std::to_string(o.infinite), kCountColumn) +
               Padded(std::to_string(o.subnormal), kSubnormalColumn) + std::to_string(o.unwritten) +
               (o.beyond ? "  (" + std::to_string(o.beyond) + " written past the block)" : "") + "\n";
    return out;
}

// Keys are written whether or not their part of the run took place, with null for what does not
// apply, so a reader of the JSON can rely on finding them. Each Key call must be followed by
// exactly one value on every branch.
std::string SummaryJson(const std::string& path, const ProcessCommandRequest& request, const BlockLoopResult& result) {
    const bool from_file = request.reader != nullptr;
    std::string out;
    JsonWriter w(out);
    w.BeginObject();
    WriteVersionKeys(w);
    w.Key("file").String(path);
    w.Key("input").BeginObject(true);
    // Exactly one of "file" and "signal" gets a text, and the other a null pointer. The choice
    // also keeps request.in and request.generator from being dereferenced when they are not set.
    w.Key("file").String(from_file ? request.in->c_str() : nullptr);
    w.Key("signal").String(from_file ? nullptr : request.generator->signal().c_str());
    w.Key("channels");
    if (from_file) w.Int(request.reader->channels());
    else w.Null();
    w.EndObject();
    w.Key("rate").Int(request.rate);
    w.Key("block").Int(request.block);
    w.Key("samples").Uint(result.samples);
    w.Key("blocks").Uint(result.blocks);
    w.Key("processCalls").Uint(result.entry_calls);
    w.Key("lateEvents").Uint(result.late_events);
    w.Key("out").String(request.out ? request.out->c_str() : nullptr);
    w.Key("set").BeginArray();
    // The values set before the open are listed one by one, with the text as given beside the
    // value read from it. WriteJsonValue is called without a Key before it, unlike the other
    // values here. Timed values are only counted, below.
    for (const DspSetting& d : result.settings) {
        const PinSetting& s = d.setting;
        w.BeginObject(true);
        w.Key("index").Int(s.pin->index);
        w.Key("name").String(s.pin->has_name ? s.pin->name.c_str() : nullptr);
        w.Key("text").String(s.text);
        WriteJsonValue(w, *s.pin, s.cell);
        w.EndObject();
    }
    w.EndArray();
    w.Key("timedValues").Uint(result.timed.size());
    w.Key("reference");
    if (result.reference.compared) {
        const ReferenceResult& r = result.reference;
        w.BeginObject(true);
        w.Key("file").String(*request.reference_path);
        w.Key("tolerance").Float(static_cast<float>(request.tolerance));
        w.Key("differing").Uint(r.differing);
        w.Key("firstSample");
        // A first differing sample and channel exist only when something differs. Without this
        // test a zero would look like a difference at the very first sample.
        if (r.differing > 0) w.Uint(r.first_sample);
        else w.Null();
        w.Key("firstChannel");
        // first_channel counts from 0 and the report from 1, so a stored 0 is written as channel
        // 1.
        if (r.differing > 0) w.Int(static_cast<int64_t>(r.first_channel + 1));
        else w.Null();
        w.Key("largestDifference").Float(static_cast<float>(r.largest));
        w.EndObject();
    } else {
        w.Null();
    }
    w.Key("check");
    if (result.check.checked) {
        const CheckResult& c = result.check;
        w.BeginObject(true);
        w.Key("passed").Bool(!c.Failed());
        w.Key("unwritten").Uint(c.unwritten);
        w.Key("changedBlocks").Uint(c.changed_blocks);
        w.Key("nan").Uint(c.nan);
        w.Key("infinite").Uint(c.infinite);
        w.EndObject();
    } else {
        w.Null();
    }
    w.Key("inputs").BeginArray();
    for (const InputPin& in : result.inputs) {
        w.BeginObject(true);
        w.Key("index").Int(in.info->index);
        w.Key("dspIndex").Int(in.dsp);
        w.Key("name").String(in.info->has_name ? in.info->name.c_str() : nullptr);
        w.Key("source").String(in.source);
        w.Key("changedBlocks").Uint(in.changed_blocks);
        w.EndObject();
    }
    w.EndArray();
    w.Key("outputs").BeginArray();
    // The loop runs by position because an output's channel in the file is its place in this list,
    // counted from 1: the output at j = 0 is channel 1. Without an output file there is no channel
    // to name, hence null.
    for (size_t j = 0; j < result.outputs.size(); ++j) {
        const OutputPin& o = result.outputs[j];
        w.BeginObject(true);
        w.Key("index").Int(o.info->index);
        w.Key("dspIndex").Int(o.dsp);
        w.Key("name").String(o.info->has_name ? o.info->name.c_str() : nullptr);
        w.Key("channel");
        if (request.out) w.Int(static_cast<int64_t>(j + 1));
        else w.Null();
        w.Key("peak").Float(o.peak);
        w.Key("rms").Float(o.Rms());
        w.Key("nan").Uint(o.nan);
        w.Key("infinite").Uint(o.infinite);
        w.Key("subnormal").Uint(o.subnormal);
        w.Key("unwritten").Uint(o.unwritten);
        w.Key("writtenBeyond").Uint(o.beyond);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return out;
}

}  // namespace toolkit
