#include "tools/sem-host/process/block_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "host/dsp_session.h"
#include "tools/toolkit/audio_file.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/module_guard.h"
#include "tools/toolkit/pin_names.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace toolkit {

namespace {

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(2) != 0;
#endif
}

// A long input shows its progress on a terminal.
class Progress {
public:
    Progress(uint64_t total, int rate)
        : total_(total), rate_(rate), on_(total >= 10u * static_cast<uint64_t>(rate) && StderrIsTerminal()) {}
    void Show(uint64_t done) {
        if (!on_ || (++calls_ & 63u) != 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        std::fprintf(stderr, "\rsem-host: %s%3d%% (%.0f of %.0f s)", kProcessCommandPrefix,
                     static_cast<int>(100 * done / total_), static_cast<double>(done) / rate_,
                     static_cast<double>(total_) / rate_);
        std::fflush(stderr);
        shown_ = true;
    }
    void End() {
        if (!shown_) return;
        std::fprintf(stderr, "\r%60s\r", "");
        std::fflush(stderr);
    }

private:
    uint64_t total_;
    int rate_;
    bool on_;
    bool shown_ = false;
    uint64_t calls_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

// The output file while the blocks are played: saved by the module guard
// before it ends the tool where it is (SetEndHook).
AudioWriter* g_saved_at_end = nullptr;
void SaveOutputAtEnd() {
    if (AudioWriter* writer = g_saved_at_end) writer->SaveAtEnd();
}
class SavedAtEnd {
public:
    explicit SavedAtEnd(AudioWriter* writer) {
        if (writer == nullptr) return;
        g_saved_at_end = writer;
        SetEndHook(&SaveOutputAtEnd);
    }
    ~SavedAtEnd() {
        SetEndHook(nullptr);
        g_saved_at_end = nullptr;
    }
    SavedAtEnd(const SavedAtEnd&) = delete;
    SavedAtEnd& operator=(const SavedAtEnd&) = delete;
};

void Announce(void*, standin::Entry entry, int32_t opcode, int32_t index, int32_t value) {
    AnnounceModuleCall(standin::Half::Dsp, entry, opcode, index, value);
}

// A value for the pin that `text` names, read for its DSP pin before the
// module runs: a usage error "<prefix>..." for a pin the DSP half has not, an
// audio pin, one without a variable, a value the pin does not take.
DspSetting ReadDspSetting(const PinTable& table, const standin::DspSession& dsp, const std::string& text,
                          const std::string& value, const std::string& prefix) {
    const PinInfo* named = nullptr;
    try {
        named = &ResolveInputPin(table, text);
    } catch (const Failure& f) {
        throw Failure(f.code, prefix + f.message);
    }
    const PinInfo& pin = *named;
    const standin::DspPin* bound = nullptr;
    for (const standin::DspPin& p : dsp.pins())
        if (p.description == pin.index && !p.repeated) bound = &p;
    if (bound == nullptr)
        throw UsageError(prefix + PinLabel(pin) +
                         " has no DSP pin (a GUI pin, IO_UI_COMMUNICATION): the process command drives the DSP "
                         "half only");
    if (bound->IsAudio())
        throw UsageError(prefix + DspPinLabel(pin, bound->index) + " is an audio pin: its signal comes from " +
                         (bound->direction == DR_IN ? "--in or --signal" : "the module"));
    if (bound->variable == nullptr)
        throw UsageError(prefix + PinLabel(pin) +
                         " has no variable in its description: the host has nowhere to write its value");
    return DspSetting{ReadPinSetting(pin, value, prefix), bound->index};
}

// Each --set PIN=VALUE read for its DSP pin.
std::vector<DspSetting> ReadDspSettings(const PinTable& table, const standin::DspSession& dsp,
                                        const std::vector<PinAssignment>& sets) {
    std::vector<DspSetting> settings;
    for (const PinAssignment& s : sets)
        settings.push_back(ReadDspSetting(table, dsp, s.pin, s.value, kProcessCommandPrefix));
    return settings;
}

// Each value at a time read for its DSP pin, in the order of delivery.
std::vector<TimedValue> ReadTimedValues(const PinTable& table, const standin::DspSession& dsp,
                                        const std::vector<TimedAssignment>& timed) {
    std::vector<TimedValue> values;
    values.reserve(timed.size());
    for (const TimedAssignment& t : timed) {
        const DspSetting s = ReadDspSetting(table, dsp, t.pin, t.value, kProcessCommandPrefix + t.origin + ": ");
        values.push_back(TimedValue{t.sample, s.dsp, s.setting.cell});
    }
    return DeliveryOrder(std::move(values));
}

const PinInfo* DescriptionOf(const PinTable& table, const standin::DspSession& dsp, int32_t index) {
    return &table.pins[static_cast<size_t>(dsp.pins()[static_cast<size_t>(index)].description)];
}

// The next block of the input into `signals` (one buffer per audio input):
// the file's channels in order, or the generated signal on every input.
// Answers its length, 0 at the end of the input.
class BlockSource {
public:
    BlockSource(ProcessCommandRequest& request, size_t block, size_t inputs)
        : request_(request),
          block_(block),
          channels_(request.reader ? static_cast<size_t>(request.reader->channels()) : 0),
          frames_(request.reader ? block * channels_ : 0),
          signals_(inputs, std::vector<float>(block, 0.0f)) {}

    size_t channels() const { return channels_; }
    // The signal of audio input `k` for the block Next gave; null for an
    // input the file has no channel for.
    const float* Buffer(size_t k) const {
        if (k == 0 && viewed_ != nullptr) return viewed_;
        return request_.reader && k >= channels_ ? nullptr : signals_[k].data();
    }

    size_t Next(uint64_t done) {
        viewed_ = nullptr;
        if (request_.reader && channels_ == 1 && !signals_.empty()) {  // the reader's chunk itself, or read in place
            viewed_ = request_.reader->View(block_);
            return viewed_ != nullptr ? block_ : request_.reader->Read(signals_[0].data(), block_);
        }
        if (request_.reader) {
            const size_t n = request_.reader->Read(frames_.data(), block_);
            for (size_t k = 0; k < signals_.size() && k < channels_; ++k)
                for (size_t i = 0; i < n; ++i) signals_[k][i] = frames_[i * channels_ + k];
            return n;
        }
        if (done >= request_.total_samples) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block_, request_.total_samples - done));
        if (!signals_.empty()) {
            request_.generator->Fill(signals_[0].data(), n);
            for (size_t k = 1; k < signals_.size(); ++k) std::copy_n(signals_[0].begin(), n, signals_[k].begin());
        } else {
            float scratch[256];
            for (size_t left = n; left > 0;) {  // the generator goes on, though no pin takes it
                const size_t part = std::min(left, sizeof scratch / sizeof scratch[0]);
                request_.generator->Fill(scratch, part);
                left -= part;
            }
        }
        return n;
    }

private:
    ProcessCommandRequest& request_;
    size_t block_;
    size_t channels_;
    std::vector<float> frames_;
    std::vector<std::vector<float>> signals_;
    const float* viewed_ = nullptr;  // the first input's block in the reader's chunk
};

// `n` finite samples into the output's peak and sums: the n-th finite
// sample's square into sum n % kLanes, each sum in the order of the
// samples. Where the processor has SSE2, four samples at a time: their
// squares into the four sums (two pairs of doubles, the same operations),
// their magnitudes into four maxima, in one pass.
void AddFinite(OutputPin& out, const float* v, size_t n) {
    constexpr size_t kLanes = OutputPin::kLanes;
    static_assert(kLanes == 4, "four sums, as the vector code takes them");
    size_t i = 0;
    for (; i < n && (out.finite + i) % kLanes != 0; ++i) {
        out.squares[(out.finite + i) % kLanes] += static_cast<double>(v[i]) * v[i];
        out.peak = std::max(out.peak, std::fabs(v[i]));
    }
    double sums[kLanes];
    std::copy_n(out.squares, kLanes, sums);
    float peak = out.peak;
#if defined(__SSE2__)
    __m128d low = _mm_loadu_pd(sums), high = _mm_loadu_pd(sums + 2);
    __m128 largest = _mm_set1_ps(peak);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (; i + kLanes <= n; i += kLanes) {
        const __m128 x = _mm_loadu_ps(v + i);
        const __m128d x01 = _mm_cvtps_pd(x), x23 = _mm_cvtps_pd(_mm_movehl_ps(x, x));
        low = _mm_add_pd(low, _mm_mul_pd(x01, x01));
        high = _mm_add_pd(high, _mm_mul_pd(x23, x23));
        largest = _mm_max_ps(_mm_and_ps(x, magnitude), largest);
    }
    _mm_storeu_pd(sums, low);
    _mm_storeu_pd(sums + 2, high);
    float lanes[4];
    _mm_storeu_ps(lanes, largest);
    for (const float l : lanes) peak = std::max(peak, l);
#endif
    for (; i + kLanes <= n; i += kLanes)
        for (size_t lane = 0; lane < kLanes; ++lane) {
            sums[lane] += static_cast<double>(v[i + lane]) * v[i + lane];
            peak = std::max(peak, std::fabs(v[i + lane]));
        }
    for (size_t lane = 0; i < n; ++i, ++lane) {
        sums[lane] += static_cast<double>(v[i]) * v[i];
        peak = std::max(peak, std::fabs(v[i]));
    }
    std::copy_n(sums, kLanes, out.squares);
    out.peak = peak;
    out.finite += n;
}

// One block's output buffers counted into the outputs, and interleaved into
// `frames` (when there is an output file and more than one output; one
// output is written from its buffer).
void Measure(const standin::DspSession& dsp, size_t n, std::vector<OutputPin>& outputs, std::vector<float>* frames) {
    for (size_t j = 0; j < outputs.size(); ++j) {
        OutputPin& out = outputs[j];
        const standin::DspSession::PinReport r = dsp.Report(out.dsp);
        out.nan += static_cast<uint64_t>(r.nan);
        out.infinite += static_cast<uint64_t>(r.infinite);
        out.subnormal += static_cast<uint64_t>(r.subnormal);
        out.unwritten += static_cast<uint64_t>(r.unwritten);
        out.beyond += static_cast<uint64_t>(r.beyond);
        const float* buffer = dsp.Buffer(out.dsp);
        if (r.nan == 0 && r.infinite == 0 && r.unwritten == 0) AddFinite(out, buffer, n);
        else
            for (size_t i = 0; i < n; ++i)
                if (std::isfinite(buffer[i])) AddFinite(out, buffer + i, 1);
        if (frames != nullptr && outputs.size() > 1)
            for (size_t i = 0; i < n; ++i) (*frames)[i * outputs.size() + j] = buffer[i];
    }
}

// The audio inputs, each with its source, and the audio outputs.
void ListAudioPins(const PinTable& table, const standin::DspSession& dsp, const ProcessCommandRequest& request,
                   size_t channels, BlockLoopResult* result) {
    for (size_t k = 0; k < dsp.audio_inputs().size(); ++k) {
        const int32_t index = dsp.audio_inputs()[k];
        InputPin in{DescriptionOf(table, dsp, index), index, ""};
        in.source = request.reader ? (k < channels ? "channel " + std::to_string(k + 1) : "silence")
                                   : request.generator->signal();
        result->inputs.push_back(in);
    }
    for (const int32_t index : dsp.audio_outputs())
        result->outputs.push_back(OutputPin{DescriptionOf(table, dsp, index), index});
}

// The blocks, one after the other, through the process entry until the
// input ends; each block's outputs measured and written to `writer` (when
// there is one).
void PlayBlocks(standin::DspSession& dsp, BlockSource& source, AudioWriter* writer, ReferenceComparison* compare,
                const ProcessCommandRequest& request, BlockLoopResult* result) {
    std::vector<float> frames_out(writer ? static_cast<size_t>(request.block) * result->outputs.size() : 0);
    std::vector<const float*> buffers;
    for (const OutputPin& o : result->outputs) buffers.push_back(dsp.Buffer(o.dsp));
    Progress progress(request.total_samples, request.rate);
    size_t next_timed = 0;
    for (;;) {
        const size_t n = source.Next(result->samples);
        if (n == 0) break;
        ++result->blocks;
        // The timed values of this block, stamped at their samples on the
        // session's clock.
        for (; next_timed < result->timed.size() && result->timed[next_timed].sample < result->samples + n;
             ++next_timed) {
            const TimedValue& t = result->timed[next_timed];
            dsp.QueuePinValue(t.dsp, t.cell, dsp.clock() + static_cast<uint32_t>(t.sample - result->samples), 1);
        }
        if (!result->inputs.empty()) dsp.SetInput(0, source.Buffer(0));
        NoteBlock(result->blocks, result->samples, n);
        if (!dsp.Process(static_cast<int32_t>(n)))
            throw Failure(kExitModuleFault, kProcessCommandPrefix + std::string("the DSP half closed itself in block ") +
                                                std::to_string(result->blocks));
        for (InputPin& in : result->inputs) in.changed_blocks += dsp.Report(in.dsp).changed;
        Measure(dsp, n, result->outputs, writer ? &frames_out : nullptr);
        if (writer) writer->Write(result->outputs.size() == 1 ? dsp.Buffer(result->outputs[0].dsp) : frames_out.data(), n);
        if (compare) compare->Compare(buffers, n, result->samples);
        result->samples += n;
        progress.Show(result->samples);
    }
    ClearBlockNote();
    progress.End();
}

}  // namespace

std::vector<TimedValue> DeliveryOrder(std::vector<TimedValue> given) {
    struct Numbered {
        TimedValue value;
        size_t order;
    };
    std::vector<Numbered> all;
    all.reserve(given.size());
    for (size_t k = 0; k < given.size(); ++k) all.push_back(Numbered{given[k], k});
    // By sample and pin, the later given last; then the last of each kept.
    std::sort(all.begin(), all.end(), [](const Numbered& a, const Numbered& b) {
        if (a.value.sample != b.value.sample) return a.value.sample < b.value.sample;
        if (a.value.dsp != b.value.dsp) return a.value.dsp < b.value.dsp;
        return a.order < b.order;
    });
    std::vector<Numbered> kept;
    kept.reserve(all.size());
    for (size_t k = 0; k < all.size(); ++k)
        if (k + 1 == all.size() || all[k + 1].value.sample != all[k].value.sample ||
            all[k + 1].value.dsp != all[k].value.dsp)
            kept.push_back(all[k]);
    std::sort(kept.begin(), kept.end(), [](const Numbered& a, const Numbered& b) {
        return a.value.sample != b.value.sample ? a.value.sample < b.value.sample : a.order < b.order;
    });
    std::vector<TimedValue> order;
    order.reserve(kept.size());
    for (const Numbered& n : kept) order.push_back(n.value);
    return order;
}

BlockLoopResult RunBlocks(ModuleSession& session, ProcessCommandRequest& request) {
    std::vector<SEPinProperties> descriptions;
    for (const PinInfo& pin : session.pins().pins) descriptions.push_back(pin.raw);
    standin::DspSession dsp(session.dsp(), descriptions);
    dsp.SetAnnounce(&Announce, nullptr);
    if (dsp.audio_inputs().empty() && dsp.audio_outputs().empty())
        throw UsageError(kProcessCommandPrefix + Quoted(session.path()) +
                         " has no audio pins (DT_FSAMPLE DSP pins): the process command needs an audio input or "
                         "output; 'sem-host info' lists its pins");
    if (request.out && dsp.audio_outputs().empty())
        throw UsageError(kProcessCommandPrefix + std::string("--out ") + Quoted(*request.out) +
                         ": the module has no audio outputs to write");

    BlockLoopResult result;
    result.settings = ReadDspSettings(session.pins(), dsp, request.sets);
    result.timed = ReadTimedValues(session.pins(), dsp, request.timed);
    BlockSource source(request, static_cast<size_t>(request.block), dsp.audio_inputs().size());
    ListAudioPins(session.pins(), dsp, request, source.channels(), &result);
    std::unique_ptr<ReferenceComparison> compare;
    if (request.reference) compare.reset(new ReferenceComparison(request, result.outputs));
    std::unique_ptr<AudioWriter> writer;
    if (request.out) writer = AudioWriter::Create(*request.out, request.rate, static_cast<int>(result.outputs.size()));
    const SavedAtEnd saved(writer.get());

    for (const DspSetting& s : result.settings) dsp.WriteVariable(s.dsp, s.setting.cell);
    dsp.Open(static_cast<float>(request.rate), request.block);
    for (const DspSetting& s : result.settings) dsp.QueueStatus(s.dsp, 1, 0);
    for (size_t k = 0; k < result.inputs.size(); ++k) dsp.SetInput(k, source.Buffer(k));
    PlayBlocks(dsp, source, writer.get(), compare.get(), request, &result);
    if (compare) result.reference = compare->result();
    if (request.check) result.check = CheckOutput(result);
    result.entry_calls = dsp.process_calls();
    result.late_events = dsp.late_events();
    session.Close();
    if (writer) writer->Close();
    return result;
}

}  // namespace toolkit
