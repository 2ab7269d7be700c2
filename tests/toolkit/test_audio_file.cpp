// The WAV files of sem-host process (tools/toolkit/audio_file.h) in
// process: what libsndfile reads of a file cut short of what its header
// says (the state a killed tool leaves), what a writer leaves in the file
// before it is closed, and what SaveAtEnd makes of that.
//
// The audio file's read side (tools/toolkit/audio_file.h, AudioReader): a
// WAV file's rate, channels and frames as its header says, its frames read
// interleaved a block at a time, a short last block and then 0; a file that
// is no audio file a usage error that names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

#include "tests/support/case_name.h"
#include "tools/toolkit/audio_file.h"
#include "tools/toolkit/failure.h"

namespace {

using toolkit::AudioReader;
using toolkit::AudioWriter;
using toolkit::kAudioChunkFrames;

// A file of the running test's own (ctest runs each case in a process of its own).
std::string TempFile() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("toolkit_audio_") + test->test_suite_name() + "_" + test->name() + ".wav";
    std::replace(name.begin(), name.end(), '/', '_');
    return (std::filesystem::temp_directory_path() / name).string();
}

std::vector<float> Ramp(size_t samples) {
    std::vector<float> v(samples);
    for (size_t i = 0; i < samples; ++i) v[i] = static_cast<float>(i) / 1024.0f;
    return v;
}

// Every frame of the file, through libsndfile.
std::vector<float> ReadAll(const std::string& path, int64_t* header_frames) {
    const std::unique_ptr<AudioReader> reader = AudioReader::Open(path);
    *header_frames = reader->frames();
    std::vector<float> all;
    std::vector<float> part(1000 * static_cast<size_t>(reader->channels()));
    while (const size_t n = reader->Read(part.data(), 1000))
        all.insert(all.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n * reader->channels()));
    return all;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutLe32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A cut `extra` bytes past the end of frame 500 of a stereo file of 1,000.
struct CutCase {
    const char* name;
    size_t extra;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

const CutCase kCuts[] = {
    {"at the end of a frame", 0},
    {"one byte into the next frame", 1},
    {"between its two samples", 4},
    {"one byte short of it", 7},
};

class AFileCutShortOfItsHeader : public ::testing::TestWithParam<CutCase> {};

// libsndfile takes a data size larger than the file as the file's end: it
// reads the whole frames, and a frame cut short is left out.
TEST_P(AFileCutShortOfItsHeader, ReadsUpToItsEndInWholeFrames) {
    const std::string path = TempFile();
    const std::vector<float> written = Ramp(2000);
    {
        const std::unique_ptr<AudioWriter> writer = AudioWriter::Create(path, 48000, 2);
        writer->Write(written.data(), 1000);
        writer->Close();
    }
    std::string b = Bytes(path);
    const size_t data = b.find("data");
    ASSERT_NE(data, std::string::npos);
    // The largest sizes a WAV file's header can say, in whole frames.
    PutLe32(b, 4, 0xFFFFFFFFu);
    PutLe32(b, data + 4, 0xFFFFFFF8u - static_cast<uint32_t>(data));
    b.resize(data + 8 + 500 * 8 + GetParam().extra);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));

    int64_t frames = 0;
    const std::vector<float> got = ReadAll(path, &frames);
    EXPECT_EQ(frames, 500);
    EXPECT_EQ(got, std::vector<float>(written.begin(), written.begin() + 1000));
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cuts, AFileCutShortOfItsHeader, ::testing::ValuesIn(kCuts), CaseNamed());

// Until it is closed a writer keeps up to a chunk of frames in memory, and
// its header says the largest size: the file reads as the whole chunks
// written. SaveAtEnd writes what it holds and the sizes of all it was given.
TEST(AudioWriter, BeforeItClosesTheFileHoldsItsWholeChunksAndSaveAtEndMakesItWhole) {
    const std::string path = TempFile();
    const size_t given = kAudioChunkFrames + 100;
    const std::vector<float> written = Ramp(given);
    std::unique_ptr<AudioWriter> writer = AudioWriter::Create(path, 44100, 1);
    writer->Write(written.data(), given);

    int64_t frames = 0;
    std::vector<float> got = ReadAll(path, &frames);
    EXPECT_EQ(frames, static_cast<int64_t>(kAudioChunkFrames));
    EXPECT_EQ(got, std::vector<float>(written.begin(), written.begin() + kAudioChunkFrames));

    writer->SaveAtEnd();
    writer->SaveAtEnd();  // the same bytes again
    got = ReadAll(path, &frames);
    EXPECT_EQ(frames, static_cast<int64_t>(given));
    EXPECT_EQ(got, written);
    const std::string b = Bytes(path);
    const size_t data = b.find("data");
    ASSERT_NE(data, std::string::npos);
    uint32_t riff = 0, size = 0;
    std::memcpy(&riff, b.data() + 4, 4);
    std::memcpy(&size, b.data() + data + 4, 4);
    EXPECT_EQ(riff + 8u, b.size());
    EXPECT_EQ(size, given * sizeof(float));

    writer->Close();
    got = ReadAll(path, &frames);
    EXPECT_EQ(frames, static_cast<int64_t>(given));
    EXPECT_EQ(got, written);
    writer.reset();
    std::remove(path.c_str());
}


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

// The PEAK chunk's figures of a file (per channel the value's and the
// frame's bits), which follow its version and its time.
std::vector<uint32_t> PeakFigures(const std::string& path, size_t channels) {
    const std::string b = Bytes(path);
    const size_t peak = b.find("PEAK");
    if (peak == std::string::npos || peak + 16 + 8 * channels > b.size()) return {};
    std::vector<uint32_t> figures(2 * channels);
    std::memcpy(figures.data(), b.data() + peak + 16, 8 * channels);
    return figures;
}

// Frames whose peaks the writer keeps; the signal is small but for the
// samples set.
struct PeakCase {
    const char* name;
    int channels;
    size_t frames;
    bool second_silent;  // the second channel all zeros
    struct Sample {
        size_t at;  // interleaved
        float value;
    };
    std::vector<Sample> set;
};
void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

const float kNan = std::numeric_limits<float>::quiet_NaN();
const PeakCase kPeaks[] = {
    {"mono, the largest twice, first in the second chunk", 1, kAudioChunkFrames + 5000, false,
     {{kAudioChunkFrames + 10, -0.75f}, {kAudioChunkFrames + 20, 0.75f}, {100, 0.5f}}},
    {"stereo, a NaN left out and a negative peak", 2, 3000, false, {{2 * 40, kNan}, {2 * 50, 0.25f}, {2 * 7 + 1, -3.0f}}},
    {"stereo, a silent second channel", 2, 1000, true, {{2 * 999, -0.125f}}},
};

class TheWriter : public ::testing::TestWithParam<PeakCase> {};

// The writer hands libsndfile the samples' bytes and keeps the PEAK chunk
// itself: the same figures as libsndfile's own for the same frames, the
// time apart.
TEST_P(TheWriter, KeepsThePeakChunkAsLibsndfileDoes) {
    const PeakCase& c = GetParam();
    const size_t channels = static_cast<size_t>(c.channels);
    std::vector<float> frames(c.frames * channels);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = c.second_silent && k % channels == 1 ? 0.0f : 0.001f * static_cast<float>(k % 97);
    for (const PeakCase::Sample& s : c.set) frames[s.at] = s.value;
    const std::string ours = TempFile(), theirs = ours + ".libsndfile.wav";
    {
        const std::unique_ptr<AudioWriter> writer = AudioWriter::Create(ours, 44100, c.channels);
        for (size_t at = 0; at < c.frames; at += 512)
            writer->Write(frames.data() + at * channels, std::min<size_t>(512, c.frames - at));
        writer->Close();
    }
    WriteWav(theirs, c.channels, 44100, frames);
    const std::vector<uint32_t> got = PeakFigures(ours, channels), want = PeakFigures(theirs, channels);
    ASSERT_EQ(want.size(), 2 * channels) << "libsndfile wrote no PEAK chunk";
    EXPECT_EQ(got, want);
    int64_t read_frames = 0;
    const std::vector<float> read = ReadAll(ours, &read_frames);
    EXPECT_EQ(read_frames, static_cast<int64_t>(c.frames));
    EXPECT_EQ(std::memcmp(read.data(), frames.data(), frames.size() * sizeof(float)), 0);
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
}

INSTANTIATE_TEST_SUITE_P(Peaks, TheWriter, ::testing::ValuesIn(kPeaks), CaseNamed());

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
