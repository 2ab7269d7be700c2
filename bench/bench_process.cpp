// The DSP session (host/dsp_session.h) against its limit, and sem-host
// process's block loop against real time.
//
//   BM_SessionGain/N / BM_SessionGainBaseline/N: one pass of a 65536-sample
//     sine through the gain module (tests/fixtures/gain_module.h, linked in
//     and driven through the host stand-in's records) in blocks of N, the
//     blocks split at the module's events (a sign flip every 1000 samples) /
//     the same gain, smoothing and flips written as a flat loop over the
//     same buffers.
//   BM_ProcessTenMinutes: ten minutes of a stereo signal at 44100 Hz through
//     the command's loop in blocks of 512: frames read from a WAV file
//     (a 10 s file read 60 times), the first channel to the module's input,
//     its output written to a WAV file (60 files of 10 s).
//     "x_realtime" is how many times faster than real time that is.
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
#include "tools/toolkit/audio_file.h"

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

void BM_ProcessTenMinutes(benchmark::State& state) {
    constexpr int kRate = 44100;
    constexpr size_t kBlock = 512;
    constexpr size_t kPieceFrames = 10 * kRate;  // one 10 s file
    constexpr int kPieces = 60;
    const std::string in_path = TempPath("in.wav");
    const std::string out_path = TempPath("out.wav");
    std::vector<float> frames(kBlock * 2);
    {
        auto writer = toolkit::AudioWriter::Create(in_path, kRate, 2);
        std::vector<float> piece(kBlock * 2);
        for (size_t at = 0; at < kPieceFrames; at += kBlock) {
            const size_t n = std::min(kBlock, kPieceFrames - at);
            for (size_t i = 0; i < n; ++i) {
                piece[2 * i] = static_cast<float>(0.5 * std::sin(0.0627 * static_cast<double>(at + i)));
                piece[2 * i + 1] = -piece[2 * i];
            }
            writer->Write(piece.data(), n);
        }
        writer->Close();
    }
    GainRig rig(static_cast<int32_t>(kBlock));
    standin::DspSession& s = *rig.session;
    std::vector<float> left(kBlock), out(kBlock);
    s.SetInput(0, left.data());
    double peak = 0.0;
    for (auto _ : state) {
        for (int piece = 0; piece < kPieces; ++piece) {
            std::unique_ptr<toolkit::AudioReader> reader = toolkit::AudioReader::Open(in_path);
            std::unique_ptr<toolkit::AudioWriter> writer = toolkit::AudioWriter::Create(out_path, kRate, 1);
            for (size_t at = 0; at < kPieceFrames;) {
                size_t n = std::min(kBlock, kPieceFrames - at);
                n = reader->Read(frames.data(), n);
                if (n == 0) break;
                for (size_t i = 0; i < n; ++i) left[i] = frames[2 * i];
                s.Process(static_cast<int32_t>(n));
                const float* buffer = s.Buffer(GainModule::kOut);
                for (size_t i = 0; i < n; ++i) {
                    out[i] = buffer[i];
                    peak = std::max(peak, static_cast<double>(std::fabs(buffer[i])));
                }
                writer->Write(out.data(), n);
                at += n;
            }
            writer->Close();
        }
    }
    benchmark::DoNotOptimize(peak);
    state.counters["x_realtime"] = benchmark::Counter(600.0 * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
}
BENCHMARK(BM_ProcessTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
