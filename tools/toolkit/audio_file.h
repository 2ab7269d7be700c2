// Audio files for sem-host process, through libsndfile: reading a file of
// any format it reads (WAV above all), writing WAV files of 32-bit float
// samples; frames interleaved. Both stream in chunks of kAudioChunkFrames
// frames, whatever the block size of the caller, so that memory does not
// grow with a file's length and the system is asked once a chunk, not once
// a block. The files are the system's own (os_file.h), handed to libsndfile
// through its virtual I/O.
#ifndef TOOLS_TOOLKIT_AUDIO_FILE_H
#define TOOLS_TOOLKIT_AUDIO_FILE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/toolkit/os_file.h"

namespace toolkit {

// The formats this build reads, as a clause for a message: "this build of
// sem-host reads AIFF, ... and XI files; not FLAC, Ogg or MPEG: its
// libsndfile was built without their codecs" (asked of libsndfile, whose
// build decides which it has).
std::string ReadableFormats();

// Frames read or written at once: 65,536, fewer where that would take more
// than kAudioChunkBytes (a file of more than 16 channels).
inline constexpr size_t kAudioChunkFrames = 65536;
inline constexpr size_t kAudioChunkBytes = 4u << 20;
// The most channels libsndfile reads or writes.
inline constexpr int kMaxAudioChannels = 1024;

class AudioReader {
public:
    // Opens `path` (UTF-8): a regular file only (a FIFO or a device is
    // refused at once). A file that cannot be opened or is no audio file
    // libsndfile reads is a usage error naming the option (`option`: "--in",
    // "--reference"), the file and the reason.
    static std::unique_ptr<AudioReader> Open(const std::string& path, const std::string& option = "--in");
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    int64_t frames() const { return frames_; }  // as the header says
    const FileIdentity& identity() const;
    // Up to `frames` frames into `interleaved` (frames * channels() floats),
    // fewer only at the end of the file; answers the frames read, 0 at the
    // end. A read error is a usage error.
    size_t Read(float* interleaved, size_t frames);
    // The next `frames` frames without a copy: a view of the reader's own
    // chunk, valid until the next View or Read. Null, nothing taken, when
    // they are not all in the chunk in a row (at a chunk's end, at the end
    // of the file): Read takes them then. A read error as for Read.
    const float* View(size_t frames);

    struct Stream;  // the file and its read buffer, as libsndfile reads it

private:
    AudioReader() = default;
    bool Fill();  // the next chunk read; false at the end of the file
    std::unique_ptr<Stream> stream_;
    void* file_ = nullptr;  // SNDFILE*
    std::string path_;
    std::string option_;  // the option that gave the file, for messages
    int rate_ = 0;
    int channels_ = 0;
    int64_t frames_ = 0;
    std::vector<float> chunk_;  // frames read and not yet taken
    size_t chunk_frames_ = 0, chunk_at_ = 0, chunk_end_ = 0;
};

class AudioWriter {
public:
    // Creates (or empties) a WAV file of 32-bit float samples with
    // `channels` (1 to kMaxAudioChannels). A file that cannot be created is
    // an output error (kExitOutput) naming it.
    //
    // On a regular file the header is written at once saying the largest
    // size a WAV file can have, and SaveAtEnd corrects it; libsndfile reads a
    // file whose header says more than it holds up to its end (whole frames),
    // so a file cut short by an end the tool cannot see (SIGKILL) still
    // reads. A character device (/dev/null, NUL) is written in order.
    static std::unique_ptr<AudioWriter> Create(const std::string& path, int rate, int channels);
    ~AudioWriter();  // closes, ignoring errors
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Appends frames: kept in memory and written a chunk at a time.
    void Write(const float* interleaved, size_t frames);
    // Writes what is held and the header, and closes the file; a failure is
    // an output error.
    void Close();
    // For a tool about to end where it is (a crash, a hang, a signal): writes
    // the frames held in memory, then the header's sizes for every frame
    // given to Write. Safe in a signal handler (system calls on prepared
    // bytes only: nothing allocated, no stdio, no libsndfile), and again and
    // again: it writes the same bytes. Nothing may be written after it.
    void SaveAtEnd() noexcept;

    struct Stream;  // the file as libsndfile writes it

private:
    AudioWriter() = default;
    void WriteHeld();
    bool WriteSizes(uint64_t frames) noexcept;  // the header's sizes for `frames`
    void NotePeaks(const float* interleaved, size_t frames, uint64_t first_frame);
    bool WritePeaks();  // the PEAK chunk's values and positions
    std::unique_ptr<Stream> stream_;
    void* file_ = nullptr;  // SNDFILE*
    std::string path_;
    size_t channels_ = 0;
    size_t frame_bytes_ = 0;
    // The frames held: given to Write, not yet written. SaveAtEnd reads the
    // two counts as the main thread left them at any instruction (each store
    // fenced): `held_` [0, given - written) is whole, at the file's offset
    // data_offset_ + written * frame_bytes_.
    std::vector<float> held_;
    size_t chunk_frames_ = 0;
    std::atomic<uint64_t> given_{0}, written_{0};
    // Where the header's sizes are, on a regular file (0: not there).
    uint64_t data_offset_ = 0;
    uint64_t riff_size_at_ = 0, data_size_at_ = 0, fact_frames_at_ = 0;
    uint64_t largest_data_ = 0;  // the data size said up front
    // The samples go to the file as their bytes (sf_write_raw) where a
    // float's bytes are the file's (a little-endian host): no conversion,
    // and none of libsndfile's own per-sample PEAK pass. The writer keeps
    // the PEAK chunk's figures then, as libsndfile would: per channel the
    // largest magnitude (a NaN left out; an infinity is written as one,
    // where libsndfile's encoder would write 0.5) and the first frame that
    // has it, written into the chunk at Close (0 there until then, as
    // before).
    bool raw_ = false;
    uint64_t peak_at_ = 0;  // the first channel's value in the PEAK chunk (0: none)
    std::vector<float> peaks_;
    std::vector<uint64_t> peak_frames_;
};

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_AUDIO_FILE_H
