// sndfile_smoke: libsndfile works in this leg. Writes a 2-channel 32-bit
// float WAV file of a few frames to the path given, reads it back through
// libsndfile and checks the format, the rate and every sample bit for bit;
// prints its OK line only when all of it holds (under Wine the exit code
// alone proves nothing). Usage: sndfile_smoke FILE (removed afterwards).
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kChannels = 2;
constexpr int kRate = 48000;
constexpr sf_count_t kFrames = 4;
// Interleaved left, right: signed zeros, full scale, beyond full scale, a
// fraction with every mantissa bit in use and a subnormal.
constexpr float kSamples[kFrames * kChannels] = {
    0.0f, -0.0f, 1.0f, -1.0f, 0.1f, -1.5f, 1.0e-40f, 3.0e38f,
};

std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

int fail(const char* what, SNDFILE* file) {
  std::printf("sndfile_smoke: FAILED: %s (%s)\n", what, sf_strerror(file));
  if (file != nullptr) sf_close(file);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: sndfile_smoke FILE\n");
    return 2;
  }
  const char* path = argv[1];

  SF_INFO out_info{};
  out_info.samplerate = kRate;
  out_info.channels = kChannels;
  out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(path, SFM_WRITE, &out_info);
  if (out == nullptr) return fail("cannot create the file", nullptr);
  if (sf_writef_float(out, kSamples, kFrames) != kFrames) return fail("short write", out);
  if (sf_close(out) != 0) return fail("close after writing", nullptr);

  SF_INFO in_info{};
  SNDFILE* in = sf_open(path, SFM_READ, &in_info);
  if (in == nullptr) return fail("cannot open the file written", nullptr);
  if (in_info.format != (SF_FORMAT_WAV | SF_FORMAT_FLOAT)) return fail("not a 32-bit float WAV file", in);
  if (in_info.channels != kChannels) return fail("channel count", in);
  if (in_info.samplerate != kRate) return fail("sample rate", in);
  if (in_info.frames != kFrames) return fail("frame count", in);
  float read[kFrames * kChannels] = {};
  if (sf_readf_float(in, read, kFrames) != kFrames) return fail("short read", in);
  sf_close(in);
  std::remove(path);

  for (int i = 0; i < kFrames * kChannels; ++i) {
    if (bits(read[i]) != bits(kSamples[i])) {
      std::printf("sndfile_smoke: FAILED: sample %d (frame %d, channel %d) reads 0x%08X, wrote 0x%08X\n", i,
                  i / kChannels, i % kChannels, static_cast<unsigned>(bits(read[i])),
                  static_cast<unsigned>(bits(kSamples[i])));
      return 1;
    }
  }
  std::printf("sndfile_smoke: OK, %d frames of %d channels at %d Hz read back bit for bit (%s)\n",
              static_cast<int>(kFrames), kChannels, kRate, sf_version_string());
  return 0;
}
