// The audio file's read side (tools/toolkit/audio_file.h, AudioReader): a
// WAV file's rate, channels and frames as its header says, its frames read
// interleaved a block at a time, a short last block and then 0; a file that
// is no audio file a usage error that names it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

#include "tools/toolkit/audio_file.h"
#include "tools/toolkit/failure.h"

namespace {

using toolkit::AudioReader;

// A file name of this test's own in the working directory.
std::string ScratchFile(const std::string& tag) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("audio_file_") + test->name() + "_" + tag;
}

// A WAV file of 32-bit floats written by libsndfile itself.
void WriteWav(const std::string& path, int channels, int rate, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels),
              static_cast<sf_count_t>(interleaved.size()) / channels);
    sf_close(file);
}

TEST(AudioReader, ReadsAStereoFileABlockAtATimeToItsEnd) {
    std::vector<float> frames(2 * 1000);
    // Left and right apart, every sample its own.
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = (k % 2 == 0 ? 1.0f : -1.0f) * static_cast<float>(k) / 4096.0f;
    const std::string path = ScratchFile("stereo.wav");
    WriteWav(path, 2, 48000, frames);
    std::unique_ptr<AudioReader> reader = AudioReader::Open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->rate(), 48000);
    EXPECT_EQ(reader->channels(), 2);
    EXPECT_EQ(reader->frames(), 1000);
    std::vector<size_t> reads;
    std::vector<float> read;
    std::vector<float> block(2 * 300);
    for (size_t n = 1; n != 0 && reads.size() < 10;) {
        n = reader->Read(block.data(), 300);
        reads.push_back(n);
        read.insert(read.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * n));
    }
    EXPECT_EQ(reads, (std::vector<size_t>{300, 300, 300, 100, 0}));
    EXPECT_EQ(read, frames);
    reader.reset();
    std::remove(path.c_str());
}

TEST(AudioReader, AFileThatIsNoAudioFileIsAUsageErrorNamingIt) {
    const std::string path = ScratchFile("not-audio.wav");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputs("X\n1\n2\n", f);
        std::fclose(f);
    }
    try {
        AudioReader::Open(path);
        ADD_FAILURE() << "no error";
    } catch (const toolkit::Failure& e) {
        EXPECT_EQ(e.code, toolkit::kExitUsage);
        EXPECT_EQ(e.message.rfind("--in: '" + path + "' cannot be read as an audio file: ", 0), 0u) << e.message;
    }
    std::remove(path.c_str());
}

}  // namespace
