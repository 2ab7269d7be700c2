// bench_flat_gain: the limit of `sem-host process Example_Gain.sem --in IN.wav
// --out OUT.wav --set Gain=G`, a libsndfile read-gain-write loop written
// flat, and the two helpers bench/measure.sh needs around it:
//
//   bench_flat_gain IN.wav OUT.wav GAIN
//       the first channel of IN through the example module's arithmetic
//       (examples/gain/dsp_half.cpp: a one-pole smoother from 0 towards GAIN,
//       Linear curve, the coefficient from the rate, the same float
//       operations), written as a mono WAV file of 32-bit float samples:
//       the same samples as the command's output, bit for bit;
//   bench_flat_gain --make SECONDS CHANNELS RATE OUT.wav
//       an input: a 440 Hz sine at half of full scale on the first channel,
//       the others the same sine, each with its own sign and level;
//   bench_flat_gain --compare A.wav B.wav SKIP RELATIVE ABSOLUTE
//       exit 0 when every channel of A equals the same channel of B (B may
//       have more) over the same number of frames: bit for bit when all
//       three are 0; else from frame SKIP on (the frames before it are not
//       compared) within RELATIVE of the larger magnitude plus ABSOLUTE. One
//       line says what was found.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sndfile.h>

#include "examples/gain/dsp_half.h"

namespace {

// Frames per read and write.
constexpr sf_count_t kChunk = 4096;

// A file open for reading or writing, closed at the end of its scope.
struct SoundFile {
    SNDFILE* file = nullptr;
    ~SoundFile() {
        if (file != nullptr) sf_close(file);
    }
    // Closes it; false for an error.
    bool Close() {
        const int error = sf_close(file);
        file = nullptr;
        return error == 0;
    }
};

SNDFILE* Open(const char* path, int mode, SF_INFO* info) {
    SNDFILE* file = sf_open(path, mode, info);
    if (file == nullptr) std::fprintf(stderr, "bench_flat_gain: '%s': %s\n", path, sf_strerror(nullptr));
    return file;
}

SNDFILE* CreateFloatWav(const char* path, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    return Open(path, SFM_WRITE, &info);
}

bool ReadNumber(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

int WriteFailed(const char* path, SNDFILE* file) {
    std::fprintf(stderr, "bench_flat_gain: '%s': %s\n", path, sf_strerror(file));
    return 1;
}

int Gain(const char* in_path, const char* out_path, float gain) {
    SF_INFO in_info{};
    SoundFile in{Open(in_path, SFM_READ, &in_info)};
    if (in.file == nullptr) return 1;
    SoundFile out{CreateFloatWav(out_path, in_info.samplerate, 1)};
    if (out.file == nullptr) return 1;
    const size_t channels = static_cast<size_t>(in_info.channels);
    std::vector<float> frames(static_cast<size_t>(kChunk) * channels), mono(static_cast<size_t>(kChunk));
    // GainDsp::Open and GainDsp::Process.
    const float samples = GainDsp::kSmoothingSeconds * static_cast<float>(in_info.samplerate);
    const float coefficient = samples > 1.0f ? 1.0f / samples : 1.0f;
    const float target = gain;
    float level = 0.0f;
    for (;;) {
        const sf_count_t n = sf_readf_float(in.file, frames.data(), kChunk);
        if (n <= 0) break;
        for (sf_count_t k = 0; k < n; ++k) {
            level += (target - level) * coefficient;
            mono[static_cast<size_t>(k)] = frames[static_cast<size_t>(k) * channels] * level;
        }
        if (sf_writef_float(out.file, mono.data(), n) != n) return WriteFailed(out_path, out.file);
    }
    return out.Close() ? 0 : WriteFailed(out_path, nullptr);
}

int Make(double seconds, int channels, int rate, const char* out_path) {
    SoundFile out{CreateFloatWav(out_path, rate, channels)};
    if (out.file == nullptr) return 1;
    const sf_count_t total = static_cast<sf_count_t>(seconds * rate);
    std::vector<float> frames(static_cast<size_t>(kChunk * channels));
    const double step = 2.0 * 3.14159265358979323846 * 440.0 / rate;
    for (sf_count_t at = 0; at < total; at += kChunk) {
        const sf_count_t n = total - at < kChunk ? total - at : kChunk;
        for (sf_count_t k = 0; k < n; ++k) {
            const float v = static_cast<float>(0.5 * std::sin(step * static_cast<double>(at + k)));
            for (int c = 0; c < channels; ++c)
                frames[static_cast<size_t>(k * channels + c)] = c == 0 ? v : v * (c % 2 ? -0.5f : 0.25f);
        }
        if (sf_writef_float(out.file, frames.data(), n) != n) return WriteFailed(out_path, out.file);
    }
    return out.Close() ? 0 : WriteFailed(out_path, nullptr);
}

int Compare(const char* a_path, const char* b_path, sf_count_t skip, double relative, double absolute) {
    SF_INFO a_info{}, b_info{};
    SoundFile a{Open(a_path, SFM_READ, &a_info)};
    SoundFile b{Open(b_path, SFM_READ, &b_info)};
    if (a.file == nullptr || b.file == nullptr) return 1;
    if (a_info.frames != b_info.frames || a_info.channels > b_info.channels || a_info.samplerate != b_info.samplerate) {
        std::printf("differ: '%s' has %lld frames of %d channel(s) at %d Hz, '%s' %lld of %d at %d Hz\n", a_path,
                    static_cast<long long>(a_info.frames), a_info.channels, a_info.samplerate, b_path,
                    static_cast<long long>(b_info.frames), b_info.channels, b_info.samplerate);
        return 1;
    }
    const size_t ac = static_cast<size_t>(a_info.channels), bc = static_cast<size_t>(b_info.channels);
    std::vector<float> fa(static_cast<size_t>(kChunk) * ac), fb(static_cast<size_t>(kChunk) * bc);
    double worst = 0;  // the largest difference seen
    for (sf_count_t at = 0;;) {
        const sf_count_t n = sf_readf_float(a.file, fa.data(), kChunk);
        if (n <= 0) break;
        if (sf_readf_float(b.file, fb.data(), n) != n) {
            std::printf("differ: '%s' ends before frame %lld\n", b_path, static_cast<long long>(at + n));
            return 1;
        }
        for (sf_count_t k = at < skip ? std::min<sf_count_t>(skip - at, n) : 0; k < n; ++k) {
            for (size_t c = 0; c < ac; ++c) {
                const float va = fa[static_cast<size_t>(k) * ac + c], vb = fb[static_cast<size_t>(k) * bc + c];
                if (std::memcmp(&va, &vb, sizeof va) == 0) continue;
                const double d = std::fabs(static_cast<double>(va) - vb);
                const double size = std::max(std::fabs(static_cast<double>(va)), std::fabs(static_cast<double>(vb)));
                if (!(d <= relative * size + absolute)) {
                    std::printf("differ: frame %lld, channel %zu: %.9g in '%s', %.9g in '%s'\n",
                                static_cast<long long>(at + k), c + 1, static_cast<double>(va), a_path,
                                static_cast<double>(vb), b_path);
                    return 1;
                }
                worst = std::max(worst, d);
            }
        }
        at += n;
    }
    if (skip == 0 && relative == 0 && absolute == 0)
        std::printf("equal: %lld frames of %zu channel(s), bit for bit\n", static_cast<long long>(a_info.frames), ac);
    else
        std::printf("near: %lld frames of %zu channel(s), from frame %lld on within %g relative plus %g (the "
                    "largest difference %.3g)\n",
                    static_cast<long long>(a_info.frames), ac, static_cast<long long>(skip), relative, absolute, worst);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bench_flat_gain IN.wav OUT.wav GAIN\n"
                 "       bench_flat_gain --make SECONDS CHANNELS RATE OUT.wav\n"
                 "       bench_flat_gain --compare A.wav B.wav SKIP RELATIVE ABSOLUTE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double a = 0, b = 0, c = 0;
    if (argc == 6 && std::strcmp(argv[1], "--make") == 0) {
        if (!ReadNumber(argv[2], &a) || !ReadNumber(argv[3], &b) || !ReadNumber(argv[4], &c) || a < 0 || b < 1 ||
            c < 1)
            return Usage();
        return Make(a, static_cast<int>(b), static_cast<int>(c), argv[5]);
    }
    if (argc == 7 && std::strcmp(argv[1], "--compare") == 0) {
        if (!ReadNumber(argv[4], &a) || !ReadNumber(argv[5], &b) || !ReadNumber(argv[6], &c) || a < 0 || b < 0 ||
            c < 0)
            return Usage();
        return Compare(argv[2], argv[3], static_cast<sf_count_t>(a), b, c);
    }
    if (argc == 4 && argv[1][0] != '-') {
        if (!ReadNumber(argv[3], &a)) return Usage();
        return Gain(argv[1], argv[2], static_cast<float>(a));
    }
    return Usage();
}
