#include "tools/sem-host/process_command.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/call_log.h"
#include "host/dsp_session.h"
#include "tools/toolkit/audio_file.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/float_text.h"
#include "tools/toolkit/json_writer.h"
#include "tools/toolkit/module_guard.h"
#include "tools/toolkit/module_session.h"
#include "tools/toolkit/output.h"
#include "tools/toolkit/pin_names.h"
#include "tools/toolkit/pin_values.h"
#include "tools/toolkit/tool_version.h"
#include "tools/toolkit/trace.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace toolkit {

namespace {

// ---------------------------------------------------------------------------
// Options

bool AllDigits(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

int ParseRange(const std::string& option, const std::string& text, int low, int high, const char* unit) {
    const int v = AllDigits(text) ? std::atoi(text.c_str()) : -1;
    if (v < low || v > high)
        throw UsageError("process: --" + option + " takes " + unit + " from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not " + QuotedCut(text));
    return v;
}

double ParseSeconds(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !(v > 0) || v > kMaxSeconds)
        throw UsageError("process: --seconds takes a duration above 0 up to " +
                         std::to_string(static_cast<int>(kMaxSeconds)) + " seconds, not " + QuotedCut(text));
    return v;
}

// The generated signals, each deterministic: the same samples every run.
class Generator {
public:
    enum Kind { Sine, Noise, Impulse, Silence };

    // "sine:FREQ", "noise", "impulse", "silence"; a usage error otherwise.
    Generator(const std::string& signal, int rate) : signal_(signal), rate_(rate) {
        if (signal == "noise") kind_ = Noise;
        else if (signal == "impulse") kind_ = Impulse;
        else if (signal == "silence") kind_ = Silence;
        else if (signal.rfind("sine:", 0) == 0) {
            kind_ = Sine;
            const std::string f = signal.substr(5);
            char* end = nullptr;
            frequency_ = std::strtod(f.c_str(), &end);
            if (f.empty() || end != f.c_str() + f.size() || !(frequency_ > 0) || frequency_ > rate / 2.0)
                throw UsageError("process: --signal sine:FREQ takes a frequency above 0 up to half the rate (" +
                                 std::to_string(rate / 2) + " Hz at --rate " + std::to_string(rate) + "), not " +
                                 QuotedCut(f));
        } else {
            throw UsageError("process: --signal takes sine:FREQ, noise, impulse or silence, not " + QuotedCut(signal));
        }
    }
    const std::string& signal() const { return signal_; }

    // The next `n` samples.
    void Fill(float* out, size_t n) {
        for (size_t k = 0; k < n; ++k, ++at_) {
            switch (kind_) {
                case Sine:
                    out[k] = static_cast<float>(
                        kLevel * std::sin(2.0 * 3.141592653589793 * frequency_ * static_cast<double>(at_) / rate_));
                    break;
                case Noise:
                    noise_ ^= noise_ << 13;
                    noise_ ^= noise_ >> 17;
                    noise_ ^= noise_ << 5;
                    out[k] = static_cast<float>(kLevel * (static_cast<double>(noise_ >> 8) / 8388608.0 - 1.0));
                    break;
                case Impulse:
                    out[k] = at_ == 0 ? 1.0f : 0.0f;
                    break;
                default:
                    out[k] = 0.0f;
            }
        }
    }

private:
    static constexpr double kLevel = 0.5;  // sine and noise peak at half of full scale
    std::string signal_;
    int rate_;
    Kind kind_ = Silence;
    double frequency_ = 0;
    uint64_t at_ = 0;
    uint32_t noise_ = 0x9E3779B9u;
};

// ---------------------------------------------------------------------------
// What the summary shows of each audio pin

struct InputPin {
    const PinInfo* info;
    int32_t dsp;
    std::string source;  // "channel 1", "sine:440", "silence"
    uint64_t changed_blocks = 0;
};

struct OutputPin {
    const PinInfo* info;
    int32_t dsp;
    float peak = 0.0f;
    double squares = 0.0;
    uint64_t finite = 0;
    uint64_t nan = 0, infinite = 0, subnormal = 0, unwritten = 0, beyond = 0;
    float Rms() const { return finite == 0 ? 0.0f : static_cast<float>(std::sqrt(squares / static_cast<double>(finite))); }
};

std::string Padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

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
        std::fprintf(stderr, "\rsem-host: process: %3d%% (%.0f of %.0f s)", static_cast<int>(100 * done / total_),
                     static_cast<double>(done) / rate_, static_cast<double>(total_) / rate_);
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

void Announce(void*, standin::Entry entry, int32_t opcode, int32_t index, int32_t value) {
    AnnounceModuleCall(standin::Half::Dsp, entry, opcode, index, value);
}

}  // namespace

CommandLine DeclareProcessCommand(ProcessArguments* process) {
    const std::string rates = std::to_string(kMinRate) + " to " + std::to_string(kMaxRate);
    const std::string blocks = std::to_string(kMinBlock) + " to " + std::to_string(kMaxBlock);
    CommandLine line(
        "process", {kProcessSynopsis},
        "Plays a signal through the module's audio pins (DT_FSAMPLE) as a host does: creates both halves, "
        "announces the sample rate and the block size to the DSP half and opens it, then calls its process entry "
        "block by block, each call with the buffer offset and sample count of its part: a block is split at the "
        "time stamp of every event due in it, which is delivered with the sample clock at its stamp. The last "
        "block may be shorter. Audio is streamed: memory does not grow with the length of the signal.\n"
        "\n"
        "The input is a WAV file (--in; its channels go in order to the audio inputs, a missing one is silence, "
        "one more is left out) or a generated signal, the same on every audio input (--signal; sine:FREQ at half "
        "of full scale, white noise at half of full scale, an impulse of 1 at the first sample, or silence; "
        "sine:440 for 1 s by default). --out writes one channel per audio output, 32-bit float, at the rate.\n"
        "\n"
        "--set gives a non-audio DSP pin its value before the open: the host writes it into the pin's variable "
        "(the description's) and delivers EV_PIN_STATUS with status 1 for the pin at sample clock 0. PIN and "
        "VALUE are read as by run.\n"
        "\n"
        "Prints, per audio output: peak and RMS of the finite samples, and how many samples were NaN, infinite, "
        "subnormal, or left unwritten by the module (each output buffer is filled with a NaN marker before each "
        "block). An input buffer the module changed is counted too.\n",
        "What the module prints goes to stderr. A crash or hang in a call names the call\n"
        "and the block; the output file then holds the whole blocks written before.\n" +
            ExitCodesHelp(ExitCodesOf::InfoRun));
    line.Positionals("FILE", &process->files);
    line.Value("in", "IN.wav", &process->in, "the input signal from a WAV file");
    line.Value("signal", "SIGNAL", &process->signal, "the input signal generated: sine:FREQ, noise, impulse, silence");
    line.Value("seconds", "S", &process->seconds, "how long the generated signal is (default 1)");
    line.Value("out", "OUT.wav", &process->out, "write the audio outputs to a WAV file, 32-bit float");
    line.Value("rate", "HZ", &process->rate,
               "the sample rate, " + rates + " (default: the input file's, else " + std::to_string(kDefaultRate) + ")");
    line.Value("block", "N", &process->block,
               "the block size announced and used, " + blocks + " (default " + std::to_string(kDefaultBlock) + ")");
    line.Values("set", "PIN=VALUE", &process->sets, "set a non-audio DSP input pin (repeatable)");
    line.Flag("json", &process->json, "the summary as one JSON object (layout in tools/README.md)");
    DeclareModuleOptions(line, &process->module);
    line.Excludes("in", "signal", "--in and --signal are two inputs: give one");
    line.Excludes("in", "seconds", "--seconds is the length of a generated signal; --in has its own");
    return line;
}

int RunProcessCommand(const std::vector<std::string>& args) {
    ProcessArguments a;
    CommandLine line = DeclareProcessCommand(&a);
    if (!line.Parse(args)) {
        WriteStdout(line.Help());
        return kExitOk;
    }
    if (a.files.size() != 1)
        throw UsageError(a.files.empty() ? "process: FILE is missing (try 'sem-host process --help')"
                                         : "process: one FILE only, not also " + Quoted(a.files[1]));
    struct Assignment {
        std::string pin, value;
    };
    std::vector<Assignment> assignments;
    for (const std::string& set : a.sets) {
        const size_t eq = set.find('=');
        if (eq == std::string::npos || eq == 0) throw UsageError("process: --set needs PIN=VALUE, not " + Quoted(set));
        assignments.push_back(Assignment{set.substr(0, eq), set.substr(eq + 1)});
    }
    const int block = a.block ? ParseRange("block", *a.block, kMinBlock, kMaxBlock, "samples") : kDefaultBlock;
    std::unique_ptr<AudioReader> reader;
    if (a.in) reader = AudioReader::Open(*a.in);
    if (reader && (reader->rate() < kMinRate || reader->rate() > kMaxRate) && !a.rate)
        throw UsageError("process: " + Quoted(*a.in) + " has the rate " + std::to_string(reader->rate()) +
                         " Hz, outside " + std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) +
                         "; give --rate");
    const int rate = a.rate ? ParseRange("rate", *a.rate, kMinRate, kMaxRate, "Hz")
                            : reader ? reader->rate() : kDefaultRate;
    std::unique_ptr<Generator> generator;
    uint64_t total = 0;
    if (reader) {
        total = reader->frames() > 0 ? static_cast<uint64_t>(reader->frames()) : 0;
    } else {
        generator.reset(new Generator(a.signal ? *a.signal : "sine:440", rate));
        const double seconds = a.seconds ? ParseSeconds(*a.seconds) : 1.0;
        total = static_cast<uint64_t>(std::llround(seconds * rate));
        if (total == 0) total = 1;
    }

    const double timeout = a.module.TimeoutSeconds();
    std::unique_ptr<TraceSink> trace;
    if (a.module.trace) trace = TraceSink::Open(*a.module.trace, a.module.AddressForm());
    TraceSink* sink = trace.get();
    ModuleSession::PrepareProcess(timeout);
    ModuleSession session(a.files[0], [sink](const standin::Call& call) {
        if (sink) sink->Write(call);
    });
    session.Create();
    session.host().set_recording(sink != nullptr);
    std::vector<SEPinProperties> descriptions;
    for (const PinInfo& pin : session.pins().pins) descriptions.push_back(pin.raw);
    standin::DspSession dsp(session.dsp(), descriptions);
    dsp.SetAnnounce(&Announce, nullptr);
    const PinTable& table = session.pins();
    if (dsp.audio_inputs().empty() && dsp.audio_outputs().empty())
        throw UsageError("process: " + Quoted(session.path()) +
                         " has no audio pins (DT_FSAMPLE DSP pins): process needs an audio input or output; "
                         "'sem-host info' lists its pins");
    if (a.out && dsp.audio_outputs().empty())
        throw UsageError("process: --out " + Quoted(*a.out) + ": the module has no audio outputs to write");

    // Every pin and value is read before the module runs.
    struct Resolved {
        const PinInfo* pin;
        int32_t dsp;
        std::string text;
        uint32_t cell;
    };
    std::vector<Resolved> resolved;
    for (const Assignment& s : assignments) {
        const PinInfo& pin = ResolveInputPin(table, s.pin);
        const standin::DspPin* bound = nullptr;
        for (const standin::DspPin& p : dsp.pins())
            if (p.description == pin.index && !p.repeated) bound = &p;
        if (bound == nullptr)
            throw UsageError("process: " + PinLabel(pin) +
                             " has no DSP pin (a GUI pin, IO_UI_COMMUNICATION): process drives the DSP half only");
        if (bound->IsAudio())
            throw UsageError("process: " + PinLabel(pin) + " is an audio pin: its signal comes from " +
                             (bound->direction == DR_IN ? "--in or --signal" : "the module"));
        if (bound->variable == nullptr)
            throw UsageError("process: " + PinLabel(pin) +
                             " has no variable in its description: the host has nowhere to write its value");
        uint32_t cell = 0;
        std::string error;
        if (!ParsePinValue(pin, s.value, &cell, &error)) throw UsageError("process: " + error);
        resolved.push_back(Resolved{&pin, bound->index, s.value, cell});
    }

    std::vector<InputPin> inputs;
    const size_t channels_in = reader ? static_cast<size_t>(reader->channels()) : 0;
    for (size_t k = 0; k < dsp.audio_inputs().size(); ++k) {
        const int32_t index = dsp.audio_inputs()[k];
        InputPin in{&table.pins[static_cast<size_t>(dsp.pins()[static_cast<size_t>(index)].description)], index, ""};
        in.source = reader ? (k < channels_in ? "channel " + std::to_string(k + 1) : "silence") : generator->signal();
        inputs.push_back(in);
    }
    std::vector<OutputPin> outputs;
    for (const int32_t index : dsp.audio_outputs())
        outputs.push_back(OutputPin{&table.pins[static_cast<size_t>(dsp.pins()[static_cast<size_t>(index)].description)], index});

    std::unique_ptr<AudioWriter> writer;
    if (a.out) writer = AudioWriter::Create(*a.out, rate, static_cast<int>(outputs.size()));

    // The buffers of one block, made once.
    const size_t n_block = static_cast<size_t>(block);
    std::vector<float> frames_in(reader ? n_block * channels_in : 0);
    std::vector<std::vector<float>> signals(inputs.size(), std::vector<float>(n_block, 0.0f));
    std::vector<float> frames_out(writer ? n_block * outputs.size() : 0);

    for (const Resolved& r : resolved) dsp.WriteVariable(r.dsp, r.cell);
    dsp.Open(static_cast<float>(rate), block);
    for (const Resolved& r : resolved) dsp.QueueStatus(r.dsp, 1, 0);
    for (size_t k = 0; k < inputs.size(); ++k)
        dsp.SetInput(k, reader && k >= channels_in ? nullptr : signals[k].data());

    Progress progress(total, rate);
    uint64_t done = 0;
    uint64_t blocks = 0;
    for (;;) {
        size_t n = 0;
        if (reader) {
            n = reader->Read(frames_in.data(), n_block);
            if (n == 0) break;
            for (size_t k = 0; k < inputs.size() && k < channels_in; ++k)
                for (size_t i = 0; i < n; ++i) signals[k][i] = frames_in[i * channels_in + k];
        } else {
            if (done >= total) break;
            n = static_cast<size_t>(std::min<uint64_t>(n_block, total - done));
            if (!signals.empty()) {
                generator->Fill(signals[0].data(), n);
                for (size_t k = 1; k < signals.size(); ++k) std::copy_n(signals[0].begin(), n, signals[k].begin());
            } else {
                float scratch[256];
                for (size_t left = n; left > 0;) {  // the generator goes on, though no pin takes it
                    const size_t part = std::min(left, sizeof scratch / sizeof scratch[0]);
                    generator->Fill(scratch, part);
                    left -= part;
                }
            }
        }
        ++blocks;
        NoteBlock(blocks, done, n);
        if (!dsp.Process(static_cast<int32_t>(n)))
            throw Failure(kExitModuleFault, "process: the DSP half closed itself in block " + std::to_string(blocks));
        for (InputPin& in : inputs) in.changed_blocks += dsp.Report(in.dsp).changed;
        for (size_t j = 0; j < outputs.size(); ++j) {
            OutputPin& out = outputs[j];
            const standin::DspSession::PinReport r = dsp.Report(out.dsp);
            out.nan += static_cast<uint64_t>(r.nan);
            out.infinite += static_cast<uint64_t>(r.infinite);
            out.subnormal += static_cast<uint64_t>(r.subnormal);
            out.unwritten += static_cast<uint64_t>(r.unwritten);
            out.beyond += static_cast<uint64_t>(r.beyond);
            const float* buffer = dsp.Buffer(out.dsp);
            for (size_t i = 0; i < n; ++i) {
                const float v = buffer[i];
                if (std::isfinite(v)) {
                    out.peak = std::max(out.peak, std::fabs(v));
                    out.squares += static_cast<double>(v) * v;
                    ++out.finite;
                }
            }
            if (writer)
                for (size_t i = 0; i < n; ++i) frames_out[i * outputs.size() + j] = buffer[i];
        }
        if (writer) writer->Write(frames_out.data(), n);
        done += n;
        progress.Show(done);
    }
    ClearBlockNote();
    progress.End();
    const uint64_t calls = dsp.process_calls();
    const uint64_t late = dsp.late_events();
    session.Close();
    if (writer) writer->Close();
    if (trace) trace->CheckWritten();

    const std::string input_text =
        reader ? *a.in : generator->signal() + " for " + FloatText(static_cast<float>(done) / rate) + " s";
    std::string out;
    if (a.json) {
        JsonWriter w(out);
        w.BeginObject();
        WriteVersionKeys(w);
        w.Key("file").String(session.path());
        w.Key("input").BeginObject(true);
        w.Key("file").String(reader ? a.in->c_str() : nullptr);
        w.Key("signal").String(reader ? nullptr : generator->signal().c_str());
        w.Key("channels");
        if (reader) w.Int(static_cast<int64_t>(channels_in));
        else w.Null();
        w.EndObject();
        w.Key("rate").Int(rate);
        w.Key("block").Int(block);
        w.Key("samples").Uint(done);
        w.Key("blocks").Uint(blocks);
        w.Key("processCalls").Uint(calls);
        w.Key("lateEvents").Uint(late);
        w.Key("out").String(a.out ? a.out->c_str() : nullptr);
        w.Key("set").BeginArray();
        for (const Resolved& r : resolved) {
            w.BeginObject(true);
            w.Key("index").Int(r.pin->index);
            w.Key("name").String(r.pin->has_name ? r.pin->name.c_str() : nullptr);
            w.Key("text").String(r.text);
            WriteJsonValue(w, *r.pin, r.cell);
            w.EndObject();
        }
        w.EndArray();
        w.Key("inputs").BeginArray();
        for (const InputPin& in : inputs) {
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
        for (size_t j = 0; j < outputs.size(); ++j) {
            const OutputPin& o = outputs[j];
            w.BeginObject(true);
            w.Key("index").Int(o.info->index);
            w.Key("dspIndex").Int(o.dsp);
            w.Key("name").String(o.info->has_name ? o.info->name.c_str() : nullptr);
            w.Key("channel");
            if (writer) w.Int(static_cast<int64_t>(j + 1));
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
    } else {
        out += "file     " + session.path() + "\n";
        out += "input    " + input_text;
        if (reader)
            out += " (" + std::to_string(channels_in) + (channels_in == 1 ? " channel, " : " channels, ") +
                   std::to_string(reader->rate()) + " Hz)";
        out += "\n";
        for (const InputPin& in : inputs)
            out += "         " + in.source + " -> " + PinLabel(*in.info) +
                   (in.changed_blocks ? "  (changed by the module in " + std::to_string(in.changed_blocks) + " blocks)"
                                      : "") +
                   "\n";
        out += "rate     " + std::to_string(rate) + " Hz, blocks of " + std::to_string(block) + " samples\n";
        out += "ran      " + std::to_string(done) + " samples in " + std::to_string(blocks) + " blocks, " +
               std::to_string(calls) + " process calls";
        if (late > 0) out += ", " + std::to_string(late) + " events delivered late";
        out += "\n";
        if (a.out)
            out += "output   " + *a.out + " (" + std::to_string(outputs.size()) +
                   (outputs.size() == 1 ? " channel" : " channels") + ", 32-bit float)\n";
        size_t name_width = 4;
        for (const OutputPin& o : outputs) name_width = std::max(name_width, o.info->DisplayName().size());
        out += Padded("pin", 5) + Padded("name", name_width + 2) + Padded("peak", 12) + Padded("rms", 12) +
               Padded("nan", 6) + Padded("inf", 6) + Padded("subnormal", 11) + "unwritten\n";
        for (const OutputPin& o : outputs)
            out += Padded(std::to_string(o.info->index), 5) + Padded(o.info->DisplayName(), name_width + 2) +
                   Padded(FloatText(o.peak), 12) + Padded(FloatText(o.Rms()), 12) +
                   Padded(std::to_string(o.nan), 6) + Padded(std::to_string(o.infinite), 6) +
                   Padded(std::to_string(o.subnormal), 11) + std::to_string(o.unwritten) +
                   (o.beyond ? "  (" + std::to_string(o.beyond) + " written past the block)" : "") + "\n";
    }
    WriteStdout(out);
    return kExitOk;
}

}  // namespace toolkit
