// The DSP session (host/dsp_session.h) against its limit, and sem-host
// process's block loop against real time.
//
//   BM_SessionGain/N / BM_SessionGainBaseline/N: one pass of a 65536-sample
//     sine through the gain module (tests/fixtures/gain_module.h, linked in
//     and driven through the host stand-in's records) in blocks of N, the
//     blocks split at the module's events (a sign flip every 1000 samples) /
//     the same gain, smoothing and flips written as a flat loop over the
//     same buffers.
//   BM_ProcessTenMinutes: `sem-host process Example_Gain.sem --in IN.wav
//     --out OUT.wav --set Gain=0.5`, ten minutes of stereo at 44100 Hz, as
//     the command runs once it has started, with the module guard armed
//     (bench_main.cpp): the request read (the input opened), the session of
//     the example module (examples/gain) made and created, recording off,
//     the block loop in blocks of 512 (the first channel through the module,
//     its output written), the summary. "x_realtime" is how many times
//     faster than real time that is. bench/measure.sh times the whole
//     program on the same job against a flat libsndfile loop and sox.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "bench/bench_support.h"
#include "host/dsp_session.h"
#include "host/host.h"
#include "tests/fixtures/gain_module.h"
#include "tools/sem-host/process/block_loop.h"
#include "tools/sem-host/process/process_request.h"
#include "tools/sem-host/process/process_summary.h"
#include "tools/toolkit/audio_file.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/module_session.h"

namespace {

int32_t SE_CDECL GainProperties(int32_t, SEModuleDescriptor*) { return 1; }
void* SE_CDECL GainMake(int32_t index, int32_t type, SEHostCallback callback, intptr_t value) {
    if (index != 0 || type != MT_DSP) return nullptr;
    GainModule* half = new (std::nothrow) GainModule(callback, value);
    return half ? half->Record() : nullptr;
}

// A host with the gain module's DSP half and a session over it, opened.
struct GainRig {
    standin::Host host{standin::ModuleApi{&GainProperties, &GainMake}};
    standin::DspHalf* dsp = nullptr;
    std::unique_ptr<standin::DspSession> session;

    explicit GainRig(int32_t block) {
        host.set_recording(false);
        dsp = host.MakeDsp();
        const std::vector<SEPinProperties> descriptions = standin::ReadDescriptions(*dsp);
        dsp->pin_count = static_cast<int32_t>(descriptions.size());
        session = std::make_unique<standin::DspSession>(*dsp, descriptions);
        session->Open(44100.0f, block);
    }
};

constexpr size_t kSignal = 65536;

std::vector<float> Sine(size_t samples) {
    std::vector<float> out(samples);
    for (size_t n = 0; n < samples; ++n) out[n] = static_cast<float>(0.5 * std::sin(0.0627 * static_cast<double>(n)));
    return out;
}

void BM_SessionGain(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const std::vector<float> signal = Sine(kSignal);
    GainRig rig(block);
    standin::DspSession& s = *rig.session;
    float sum = 0.0f;
    bench::TimedLoop(state, [&] {
        for (size_t at = 0; at < kSignal; at += static_cast<size_t>(block)) {
            s.SetInput(0, signal.data() + at);
            s.Process(block);
            sum += s.Buffer(GainModule::kOut)[0];
        }
    });
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSignal));
    if (s.Report(GainModule::kOut).written != block) state.SkipWithError("the module did not write its block");
}
BENCHMARK(BM_SessionGain)->Arg(64)->Arg(512)->Arg(4096);

void BM_SessionGainBaseline(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const std::vector<float> signal = Sine(kSignal);
    GainRig rig(block);  // for its buffers
    float* in = const_cast<float*>(rig.session->Buffer(GainModule::kIn));
    float* out = const_cast<float*>(rig.session->Buffer(GainModule::kOut));
    // Values the compiler cannot know, as the module's come from its pin.
    volatile float unknown = 1.0f;
    float level = unknown, target = unknown, sign = unknown;
    uint64_t clock = 0, next_flip = GainModule::kFlipEvery;
    float sum = 0.0f;
    bench::TimedLoop(state, [&] {
        for (size_t at = 0; at < kSignal; at += static_cast<size_t>(block)) {
            std::memcpy(in, signal.data() + at, static_cast<size_t>(block) * sizeof(float));
            // The block in runs between the flips, as the session splits it.
            for (uint64_t k = 0; k < static_cast<uint64_t>(block);) {
                if (clock == next_flip) {
                    sign = -sign;
                    next_flip += GainModule::kFlipEvery;
                }
                const uint64_t run = std::min<uint64_t>(static_cast<uint64_t>(block) - k, next_flip - clock);
                for (uint64_t j = k; j < k + run; ++j) {
                    level += (target - level) * GainModule::kSmoothing;
                    out[j] = in[j] * level * sign;
                }
                k += run;
                clock += run;
            }
            benchmark::ClobberMemory();
            sum += out[0];
        }
    });
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSignal));
}
BENCHMARK(BM_SessionGainBaseline)->Arg(64)->Arg(512)->Arg(4096);

// A file of this process alone: benchmark runs side by side (the test
// command's, a measurement) do not share it.
std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
#if defined(_WIN32)
    if (dir == nullptr) dir = std::getenv("TEMP");
    const unsigned long self = static_cast<unsigned long>(_getpid());
#else
    const unsigned long self = static_cast<unsigned long>(getpid());
#endif
    return std::string(dir && *dir ? dir : "/tmp") + "/sem_bench_" + std::to_string(self) + "_" + name;
}

// Ten minutes of stereo at 44100 Hz in a WAV file of 32-bit float samples,
// written once, removed at exit: a sine on the first channel, its opposite
// on the second.
class TenMinutesInput {
public:
    static constexpr int kRate = 44100;
    static constexpr size_t kFrames = size_t{600} * kRate;

    static const std::string& Path() {
        static TenMinutesInput input;
        return input.path_;
    }

private:
    TenMinutesInput() : path_(TempPath("in.wav")) {
        constexpr size_t kChunk = kRate;  // a second per write
        auto writer = toolkit::AudioWriter::Create(path_, kRate, 2);
        std::vector<float> piece(kChunk * 2);
        for (size_t at = 0; at < kFrames; at += kChunk) {
            const size_t n = std::min(kChunk, kFrames - at);
            for (size_t i = 0; i < n; ++i) {
                piece[2 * i] = static_cast<float>(0.5 * std::sin(0.0627 * static_cast<double>(at + i)));
                piece[2 * i + 1] = -piece[2 * i];
            }
            writer->Write(piece.data(), n);
        }
        writer->Close();
    }
    ~TenMinutesInput() { std::remove(path_.c_str()); }

    std::string path_;
};

void BM_ProcessTenMinutes(benchmark::State& state) {
    const std::string module = bench::GainModuleFile();
    const std::string out_path = TempPath("out.wav");
    const std::vector<std::string> args = {module, "--in", TenMinutesInput::Path(), "--out", out_path,
                                           "--set", "Gain=0.5", "--block", "512"};
    size_t summary = 0;
    for (auto _ : state) {
        try {
            // RunProcessCommand's steps, without the trace.
            toolkit::ProcessCommandRequest request;
            toolkit::ReadProcessCommandRequest(args, &request);
            toolkit::ModuleSession session(request.file, nullptr);
            session.Create();
            session.host().set_recording(false);
            const toolkit::BlockLoopResult result = toolkit::RunBlocks(session, request);
            summary += toolkit::SummaryText(session.path(), request, result).size();
            if (result.samples != TenMinutesInput::kFrames) {
                state.SkipWithError("the block loop did not play the whole input");
                break;
            }
        } catch (const toolkit::Failure& f) {
            state.SkipWithError(f.message.c_str());
            break;
        }
    }
    benchmark::DoNotOptimize(summary);
    state.counters["x_realtime"] = benchmark::Counter(600.0 * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    std::remove(out_path.c_str());
}
BENCHMARK(BM_ProcessTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
