// Audio files for sem-host process, through libsndfile: reading a file of
// any format it reads (WAV above all), writing WAV files of 32-bit float
// samples; frames interleaved, streamed a block at a time, so memory does
// not grow with a file's length.
#ifndef TOOLS_TOOLKIT_AUDIO_FILE_H
#define TOOLS_TOOLKIT_AUDIO_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace toolkit {

// The formats this build reads, as a clause for a message: "this build of
// sem-host reads AIFF, ... and XI files; not FLAC, Ogg or MPEG: its
// libsndfile was built without their codecs" (asked of libsndfile, whose
// build decides which it has).
std::string ReadableFormats();

class AudioReader {
public:
    // Opens `path` (UTF-8). A file that cannot be opened or is no audio file
    // libsndfile reads is a usage error naming the file and the reason, and
    // for a file that was there, the formats this build reads.
    static std::unique_ptr<AudioReader> Open(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    int64_t frames() const { return frames_; }  // as the header says
    // Up to `frames` frames into `interleaved` (frames * channels() floats);
    // answers the frames read, 0 at the end. A read error is a usage error.
    size_t Read(float* interleaved, size_t frames);

private:
    AudioReader() = default;
    void* file_ = nullptr;  // SNDFILE*
    std::string path_;
    int rate_ = 0;
    int channels_ = 0;
    int64_t frames_ = 0;
};

class AudioWriter {
public:
    // Creates (or empties) a WAV file of 32-bit float samples. A file that
    // cannot be created is an output error (kExitOutput) naming it.
    static std::unique_ptr<AudioWriter> Create(const std::string& path, int rate, int channels);
    ~AudioWriter();  // closes, ignoring errors
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Appends frames. The header is brought up to date with every write, so
    // the file is a whole WAV file after each one: a module that crashes
    // later leaves the frames written before it.
    void Write(const float* interleaved, size_t frames);
    // Closes the file; a failure is an output error.
    void Close();

private:
    AudioWriter() = default;
    void* file_ = nullptr;  // SNDFILE*
    std::string path_;
    int channels_ = 0;
};

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_AUDIO_FILE_H
