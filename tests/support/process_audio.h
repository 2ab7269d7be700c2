// For the tests of sem-host process: the tool's sine generator as a
// reference, WAV files of 32-bit floats read and written, and signals
// compared bit for bit.
#ifndef TESTS_SUPPORT_PROCESS_AUDIO_H
#define TESTS_SUPPORT_PROCESS_AUDIO_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "se_sdk2/se_float_bits.h"
#include "tests/support/sem_host_run.h"

namespace semtool_test {

// The tool's generator (tools/sem-host/process_command.cpp): sine:FREQ at
// half of full scale.
inline std::vector<float> Sine(size_t samples, double frequency, double rate) {
    std::vector<float> out(samples);
    for (size_t n = 0; n < samples; ++n)
        out[n] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * frequency * static_cast<double>(n) / rate));
    return out;
}

// A WAV file of 32-bit floats, as far as the tests need one.
struct Wav {
    bool ok = false;
    uint32_t channels = 0, rate = 0;
    std::vector<float> samples;  // interleaved
    bool sizes_agree = false;    // the RIFF and data sizes match the file
};

inline uint32_t Le(const std::string& b, size_t at, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

inline Wav ReadWav(const std::string& path) {
    Wav wav;
    const std::string b = ReadFile(path);
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return wav;
    bool riff_agrees = Le(b, 4, 4) + 8 == b.size();
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const uint32_t size = Le(b, at + 4, 4);
        if (id == "fmt ") {
            if (Le(b, at + 8, 2) != 3 || Le(b, at + 22, 2) != 32) return wav;  // IEEE float, 32 bits
            wav.channels = Le(b, at + 10, 2);
            wav.rate = Le(b, at + 12, 4);
        } else if (id == "data") {
            wav.sizes_agree = riff_agrees && at + 8 + size == b.size();
            const size_t n = std::min<size_t>(size, b.size() - at - 8) / 4;
            wav.samples.resize(n);
            if (n > 0) std::memcpy(wav.samples.data(), b.data() + at + 8, n * 4);
            wav.ok = wav.channels > 0;
            return wav;
        }
        at += 8 + size + (size & 1);
    }
    return wav;
}

inline void PutLe(std::string& b, uint32_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes a WAV file of 32-bit floats.
inline void WriteWav(const std::string& path, uint32_t channels, uint32_t rate, const std::vector<float>& interleaved) {
    const uint32_t data = static_cast<uint32_t>(interleaved.size() * 4);
    std::string b = "RIFF";
    PutLe(b, 36 + data, 4);
    b += "WAVEfmt ";
    PutLe(b, 16, 4);
    PutLe(b, 3, 2);
    PutLe(b, channels, 2);
    PutLe(b, rate, 4);
    PutLe(b, rate * channels * 4, 4);
    PutLe(b, channels * 4, 2);
    PutLe(b, 32, 2);
    b += "data";
    PutLe(b, data, 4);
    b.append(reinterpret_cast<const char*>(interleaved.data()), data);
    WriteFile(path, b);
}

// Whether the two signals hold the same floats, bit for bit; `where` names
// the first difference.
inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b, std::string* where) {
    if (a.size() != b.size()) {
        *where = "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
        return false;
    }
    for (size_t n = 0; n < a.size(); ++n)
        if (se::FloatBits(a[n]) != se::FloatBits(b[n])) {
            *where = "sample " + std::to_string(n);
            return false;
        }
    return true;
}

}  // namespace semtool_test

#endif  // TESTS_SUPPORT_PROCESS_AUDIO_H
