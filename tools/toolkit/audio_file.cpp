/*
 * Reads audio files and writes float WAV files through libsndfile's virtual I/O, so that the bytes
 * pass through the two Stream structs over OsFile. On the reading side, Fill decodes a chunk of
 * floats, and View and Read hand it out from one shared cursor. On the writing side, Write gathers
 * frames in `held_`, WriteHeld passes full chunks on, and Close flushes the rest and then sets the
 * PEAK figures. Create finds the header's size fields in the bytes libsndfile wrote, so that
 * SaveAtEnd can later patch them without it. The counts `given_` and `written_` tie Write,
 * WriteHeld and SaveAtEnd together, and the order of their stores matters.
 */
#include "tools/toolkit/audio_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/toolkit/failure.h"

#include <sndfile.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace toolkit {

namespace {

// libsndfile's message as one line: on win32 the system's text ends in a
// line break.
std::string SndText(const char* text) {
    std::string line = text != nullptr ? text : "";
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
    return line;
}

SNDFILE* File(void* file) { return static_cast<SNDFILE*>(file); }

// The frames of a chunk for frames of `frame_bytes`.
size_t ChunkFrames(size_t frame_bytes) {
    // `frame_bytes` must not be 0, so both callers check the channel count first. Stereo (8 bytes
    // a frame) gets the full 65536 frames; 32 channels (128 bytes) get 4194304 / 128 = 32768. The
    // floor of 1 keeps a chunk from being empty.
    return std::max<size_t>(1, std::min(kAudioChunkFrames, kAudioChunkBytes / frame_bytes));
}

// A position libsndfile seeks to, from where `whence` says.
sf_count_t Seek(uint64_t* pos, uint64_t length, sf_count_t offset, int whence) {
    const int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(*pos)
                         : whence == SEEK_END ? static_cast<int64_t>(length)
                                              : 0;
    // A target before the start leaves `*pos` as it was. One past `length` is accepted, and the
    // position simply stands there.
    if (base + offset < 0) return -1;
    *pos = static_cast<uint64_t>(base + offset);
    return static_cast<sf_count_t>(*pos);
}

// Also the threshold at which AudioReader::Stream::Read bypasses its buffer.
constexpr size_t kReadBufferBytes = 64 * 1024;

// SaveAtEnd reads the counts in a signal handler: no lock may be behind them.
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the frame counts must be lock-free atomics");

// The formats whose codecs libsndfile takes from other libraries, which a
// build of it may leave out (the win32 leg's does).
struct CodecFormat {
    int format;
    const char* name;
};
// ReadableFormats keeps its `has` flags by index into this table, and names the missing codecs in
// this order.
constexpr CodecFormat kCodecFormats[] = {{SF_FORMAT_FLAC, "FLAC"}, {SF_FORMAT_OGG, "Ogg"}, {SF_FORMAT_MPEG, "MPEG"}};

}  // namespace

std::string ReadableFormats() {
    // Each major format this libsndfile has, by the first word of its name
    // ("WAV (Microsoft)"), once; RAW is left out: a file without a header
    // cannot be read as --in.
    int count = 0;
    // No SNDFILE is needed: these commands ask the library itself. `count` stays 0 if the call
    // sets nothing, and the loop below is then skipped.
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    std::vector<std::string> names;
    bool has[sizeof kCodecFormats / sizeof kCodecFormats[0]] = {};
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || info.name == nullptr) continue;
        // Marked before the RAW and duplicate tests, so that neither can hide a codec the build
        // does have.
        for (size_t c = 0; c < sizeof kCodecFormats / sizeof kCodecFormats[0]; ++c)
            if ((info.format & SF_FORMAT_TYPEMASK) == kCodecFormats[c].format) has[c] = true;
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) continue;
        std::string name = info.name;
        // A name without a space is kept whole: find answers npos then, and substr takes
        // everything.
        name = name.substr(0, name.find(' '));
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::string text = "this build of sem-host reads ";
    // Joins as "A", "A and B" or "A, B and C"; the missing codecs below are joined the same way
    // with "or".
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    text += " files";
    std::vector<std::string> missing;
    for (size_t c = 0; c < sizeof kCodecFormats / sizeof kCodecFormats[0]; ++c)
        if (!has[c]) missing.push_back(kCodecFormats[c].name);
    if (!missing.empty()) {
        text += "; not ";
        for (size_t i = 0; i < missing.size(); ++i)
            text += (i == 0 ? "" : i + 1 == missing.size() ? " or " : ", ") + missing[i];
        text += ": its libsndfile was built without their codecs";
    }
    return text;
}


// The file read through a buffer of kReadBufferBytes: libsndfile reads its
// header in small pieces, and an integer format in pieces of its own
// buffer's size; a read of a buffer's size or more goes to the file at once.
struct AudioReader::Stream {
    OsFile file;
    uint64_t pos = 0;
    std::vector<char> buffer = std::vector<char>(kReadBufferBytes);
    uint64_t buffer_at = 0;
    size_t buffer_length = 0;
    std::string error;

    // Loops until `count` bytes are there, so a short answer means the end of the file or a read
    // error. Each round either copies from the buffer, reads straight into `data`, or refills the
    // buffer and goes round again to copy from it.
    sf_count_t Read(void* data, sf_count_t count) {
        char* out = static_cast<char*>(data);
        size_t done = 0;
        const size_t want = static_cast<size_t>(count);
        while (done < want) {
            if (pos >= buffer_at && pos < buffer_at + buffer_length) {
                const size_t n = std::min(want - done, static_cast<size_t>(buffer_at + buffer_length - pos));
                std::memcpy(out + done, buffer.data() + (pos - buffer_at), n);
                done += n;
                pos += n;
                continue;
            }
            // Decided on what is still wanted, not on `count`: a 100 KiB request that finds 50 KiB
            // buffered has 50 KiB left, less than the 64 KiB buffer, and refills it instead. A
            // direct read leaves the buffer and its range alone, so they still match each other.
            const bool direct = want - done >= buffer.size();
            const int64_t n = direct ? file.ReadAt(out + done, want - done, pos)
                                     : file.ReadAt(buffer.data(), buffer.size(), pos);
            // libsndfile sees only a short count, so the reason is kept here for Open and Fill to
            // report. It is not cleared afterwards.
            if (n < 0) error = file.LastError();
            if (n <= 0) break;
            if (direct) {
                done += static_cast<size_t>(n);
                pos += static_cast<uint64_t>(n);
            } else {
                // `pos` does not move here: the next round finds it inside the new range and
                // copies. As `n` is above 0, that round makes progress even after a short refill.
                buffer_at = pos;
                buffer_length = static_cast<size_t>(n);
            }
        }
        return static_cast<sf_count_t>(done);
    }
};

// The file as libsndfile writes it: at the position it keeps here (the
// system's file position is never moved), its length the furthest byte
// written. The bytes written before the first sample are kept too: the
// header, whose sizes AudioWriter corrects at the end.
struct AudioWriter::Stream {
    OsFile file;
    uint64_t pos = 0, length = 0;
    std::string error;
    static constexpr size_t kHeadLimit = 64 * 1024;
    std::vector<unsigned char> head;

    sf_count_t Write(const void* data, sf_count_t count) {
        const size_t n = static_cast<size_t>(count);
        // On failure neither `pos` nor `length` moves, and libsndfile is told that 0 bytes were
        // written.
        if (!file.WriteAt(data, n, pos)) {
            error = file.LastError();
            return 0;
        }
        // Keyed by position, not by order of writing, so a header part that libsndfile seeks back
        // to and rewrites replaces the earlier bytes in `head`. A write across the limit is kept
        // only up to it.
        if (pos < kHeadLimit) {
            const size_t end = static_cast<size_t>(std::min<uint64_t>(pos + n, kHeadLimit));
            if (head.size() < end) head.resize(end);
            std::memcpy(head.data() + pos, data, end - static_cast<size_t>(pos));
        }
        pos += n;
        length = std::max(length, pos);
        return count;
    }
};

namespace {

// `user` is the Stream pointer given to sf_open_virtual, so the Stream must outlive the SNDFILE.
// Both classes own it through `stream_`, which is destroyed only after the destructor's body has
// called sf_close.
AudioReader::Stream& Reading(void* user) { return *static_cast<AudioReader::Stream*>(user); }
AudioWriter::Stream& Writing(void* user) { return *static_cast<AudioWriter::Stream*>(user); }

// The lambdas capture nothing, as they must to become C function pointers; their state comes
// through `user`. The write callback answers 0 because this side only reads.
SF_VIRTUAL_IO ReadIo() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) { return static_cast<sf_count_t>(Reading(user).file.size()); };
    io.seek = [](sf_count_t offset, int whence, void* user) {
        AudioReader::Stream& s = Reading(user);
        return Seek(&s.pos, s.file.size(), offset, whence);
    };
    io.read = [](void* data, sf_count_t count, void* user) { return Reading(user).Read(data, count); };
    io.write = [](const void*, sf_count_t, void*) { return sf_count_t{0}; };
    io.tell = [](void* user) { return static_cast<sf_count_t>(Reading(user).pos); };
    return io;
}

SF_VIRTUAL_IO WriteIo() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) { return static_cast<sf_count_t>(Writing(user).length); };
    io.seek = [](sf_count_t offset, int whence, void* user) {
        AudioWriter::Stream& s = Writing(user);
        return Seek(&s.pos, s.length, offset, whence);
    };
    io.read = [](void*, sf_count_t, void*) { return sf_count_t{0}; };
    io.write = [](const void* data, sf_count_t count, void* user) { return Writing(user).Write(data, count); };
    io.tell = [](void* user) { return static_cast<sf_count_t>(Writing(user).pos); };
    return io;
}

// Reads `b[at]` to `b[at + 3]` without a check: the caller must know that they are inside `b`.
uint32_t Le32(const std::vector<unsigned char>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(b[at + 3]) << 24;
}

bool IdAt(const std::vector<unsigned char>& b, size_t at, const char* id) {
    return at + 4 <= b.size() && std::memcmp(b.data() + at, id, 4) == 0;
}

// The largest value of a WAV file's 32-bit sizes.
constexpr uint64_t kLargestSize = 0xFFFFFFFFu;

// Whether a float's bytes in memory are those of a WAV file's float sample.
bool FloatsAreLittleEndian() {
    // In little-endian order its bytes are 00 00 80 3F, so the first and the last byte tell the
    // two orders apart.
    const float one = 1.0f;  // 0x3F800000
    unsigned char bytes[sizeof one];
    std::memcpy(bytes, &one, sizeof one);
    return bytes[0] == 0 && bytes[3] == 0x3F;
}

// The largest magnitude of every `stride`-th of `n` samples, a NaN left out;
// 0 for none. Four at once in vector code where the processor has SSE2 (a
// NaN never wins a MAXPS: it answers its second operand then); the order of
// the comparisons does not change the largest.
float LargestMagnitude(const float* v, size_t n, size_t stride) {
    float largest = 0.0f;
    size_t i = 0;
#if defined(__SSE2__)
    // Only adjacent samples can be loaded four at a time, so interleaved channels take the plain
    // loop below.
    if (stride == 1) {
        // Every bit but the sign: the AND gives the absolute value.
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
        for (; i + 8 <= n; i += 8) {
            // The sample must stay the first operand and the running maximum the second: with them
            // swapped, a NaN sample would replace the maximum.
            a = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(v + i), magnitude), a);
            b = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(v + i + 4), magnitude), b);
        }
        float lanes[4];
        _mm_storeu_ps(lanes, _mm_max_ps(a, b));
        for (const float l : lanes) largest = l > largest ? l : largest;
    }
#endif
    // Takes the samples the vector loop left over, or all of them. `n` counts samples of one
    // channel, so the last float touched is `v[(n - 1) * stride]`. A NaN compares false and is
    // passed over.
    for (; i < n; ++i) {
        const float x = std::fabs(v[i * stride]);
        largest = x > largest ? x : largest;
    }
    return largest;
}

}  // namespace

std::unique_ptr<AudioReader> AudioReader::Open(const std::string& path, const std::string& option) {
    // The constructor is private, so std::make_unique cannot be used. Holding the reader in a
    // unique_ptr from here on lets each throw below release what was opened.
    std::unique_ptr<AudioReader> reader(new AudioReader());
    reader->option_ = option;
    reader->stream_.reset(new Stream());
    reader->path_ = path;
    std::string why;
    if (!reader->stream_->file.OpenForReading(path, &why))
        throw UsageError(option + ": " + Quoted(path) + " cannot be read as an audio file: " + why);
    SF_INFO info{};
    SF_VIRTUAL_IO io = ReadIo();
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, reader->stream_.get());
    if (file == nullptr)
        // The file was read and is no audio file this build reads: say which
        // it reads (a read error is the error alone).
        throw UsageError(option + ": " + Quoted(path) + " cannot be read as an audio file: " +
                         (reader->stream_->error.empty() ? SndText(sf_strerror(nullptr)) + " (" + ReadableFormats() + ")"
                                                         : reader->stream_->error));
    // Stored before the checks that follow, so that the destructor closes the SNDFILE if they
    // throw.
    reader->file_ = file;
    reader->rate_ = info.samplerate;
    reader->channels_ = info.channels;
    reader->frames_ = static_cast<int64_t>(info.frames);
    // Must come before ChunkFrames, which divides by the size of a frame.
    if (info.channels < 1 || info.samplerate < 1)
        throw UsageError(option + ": " + Quoted(path) + " has " + std::to_string(info.channels) + " channels at " +
                         std::to_string(info.samplerate) + " Hz");
    reader->chunk_frames_ = ChunkFrames(static_cast<size_t>(info.channels) * sizeof(float));
    reader->chunk_.resize(reader->chunk_frames_ * static_cast<size_t>(info.channels));
    return reader;
}

AudioReader::~AudioReader() {
    if (file_ != nullptr) sf_close(File(file_));
}

const FileIdentity& AudioReader::identity() const { return stream_->file.identity(); }

// Called only when the chunk is used up, as it overwrites `chunk_` from the start and so ends the
// life of any View. The stream's own error is tested first, because it holds the system's reason
// where libsndfile may just have seen a short read. The cursor changes only after both tests pass.
bool AudioReader::Fill() {
    const sf_count_t got = sf_readf_float(File(file_), chunk_.data(), static_cast<sf_count_t>(chunk_frames_));
    if (!stream_->error.empty())
        throw UsageError(option_ + ": " + Quoted(path_) + " cannot be read: " + stream_->error);
    if (got < 0 || (got == 0 && sf_error(File(file_)) != SF_ERR_NO_ERROR))
        throw UsageError(option_ + ": " + Quoted(path_) + " cannot be read: " + SndText(sf_strerror(File(file_))));
    chunk_at_ = 0;
    chunk_end_ = static_cast<size_t>(got);
    return got > 0;
}

// At most one Fill is made, and frames are never joined across two chunks. With a 65536-frame
// chunk and blocks of 48000, the first View succeeds and the second finds 17536 left and answers
// null. Read then copies those 17536, fills the chunk again and takes 30464 more.
const float* AudioReader::View(size_t frames) {
    if (chunk_at_ == chunk_end_ && !Fill()) return nullptr;
    if (chunk_end_ - chunk_at_ < frames) return nullptr;
    const float* view = chunk_.data() + chunk_at_ * static_cast<size_t>(channels_);
    chunk_at_ += frames;
    return view;
}

// Shares the cursor with View, so calls to the two may be mixed and the frames still come in
// order.
size_t AudioReader::Read(float* interleaved, size_t frames) {
    const size_t channels = static_cast<size_t>(channels_);
    size_t done = 0;
    while (done < frames) {
        if (chunk_at_ == chunk_end_ && !Fill()) break;
        const size_t n = std::min(frames - done, chunk_end_ - chunk_at_);
        std::copy_n(chunk_.data() + chunk_at_ * channels, n * channels, interleaved + done * channels);
        chunk_at_ += n;
        done += n;
    }
    return done;
}

std::unique_ptr<AudioWriter> AudioWriter::Create(const std::string& path, int rate, int channels) {
    // Checked before the file is created, so that a bad channel count does not empty an existing
    // file.
    if (channels < 1 || channels > kMaxAudioChannels)
        throw UsageError("--out: " + Quoted(path) + " would have " + std::to_string(channels) +
                         " channels: a WAV file is written with 1 to " + std::to_string(kMaxAudioChannels));
    std::unique_ptr<AudioWriter> writer(new AudioWriter());
    writer->stream_.reset(new Stream());
    writer->path_ = path;
    Stream& stream = *writer->stream_;
    std::string why;
    if (!stream.file.Create(path, &why)) throw Failure(kExitOutput, "--out: " + Quoted(path) + " cannot be written: " + why);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SF_VIRTUAL_IO io = WriteIo();
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &stream);
    if (file == nullptr)
        throw Failure(kExitOutput, "--out: " + Quoted(path) + " cannot be written: " +
                                       (stream.error.empty() ? SndText(sf_strerror(nullptr)) : stream.error));
    writer->file_ = file;
    writer->channels_ = static_cast<size_t>(channels);
    writer->frame_bytes_ = writer->channels_ * sizeof(float);
    writer->chunk_frames_ = ChunkFrames(writer->frame_bytes_);
    writer->held_.resize(writer->chunk_frames_ * writer->channels_);
    // libsndfile has written the header during the open, so its position now stands where the
    // first sample goes.
    writer->data_offset_ = stream.pos;

    // The header as libsndfile wrote it: RIFF, WAVE, its chunks, the data
    // chunk last (its samples at data_offset_).
    const std::vector<unsigned char>& h = stream.head;
    // 20 bytes are the 12 of the RIFF/WAVE start and the 8 of a data chunk's own head. Requiring
    // the whole header to be inside `head` is what keeps the unchecked Le32 calls below within
    // bounds. If this test fails, the offsets stay 0 and nothing in the header is patched.
    if (stream.file.regular() && writer->data_offset_ >= 20 && writer->data_offset_ <= h.size() && IdAt(h, 0, "RIFF") &&
        IdAt(h, 8, "WAVE")) {
        // Each round needs the 4-byte id and the 4-byte size in front of the samples, hence `at +
        // 8`.
        for (uint64_t at = 12; at + 8 <= writer->data_offset_;) {
            const size_t i = static_cast<size_t>(at);
            // Taken only if its samples start exactly at `data_offset_`; the size field follows
            // the id, at `at + 4`.
            if (IdAt(h, i, "data") && at + 8 == writer->data_offset_) writer->data_size_at_ = at + 4;
            if (IdAt(h, i, "fact") && at + 12 <= writer->data_offset_) writer->fact_frames_at_ = at + 8;
            // PEAK: its version, a time, then per channel a value and a frame.
            if (IdAt(h, i, "PEAK") && Le32(h, i + 4) == 8 + 8 * writer->channels_ &&
                at + 16 + 8 * writer->channels_ <= writer->data_offset_)
                writer->peak_at_ = at + 16;
            // Widened to 64 bits so that a size near 0xFFFFFFFF cannot wrap `at` back to an
            // earlier chunk. The step is at least 8, so the loop ends.
            at += 8 + uint64_t{Le32(h, i + 4)};
        }
    }
    writer->raw_ = FloatsAreLittleEndian();
    writer->peaks_.assign(writer->channels_, 0.0f);
    writer->peak_frames_.assign(writer->channels_, 0);
    if (writer->data_size_at_ != 0) {
        writer->riff_size_at_ = 4;
        // The RIFF size counts everything after its own first 8 bytes, so header and data must fit
        // in 32 bits together. With samples at offset 80 and stereo frames of 8 bytes, `room` is
        // 4294967295 - 72 = 4294967223, and whole frames bring that down to 4294967216.
        const uint64_t room = kLargestSize - (writer->data_offset_ - 8);
        writer->largest_data_ = room - room % writer->frame_bytes_;
        // Up front: the largest size, so that a file cut short reads up to its end.
        if (!writer->WriteSizes(writer->largest_data_ / writer->frame_bytes_))
            throw Failure(kExitOutput, "--out: " + Quoted(path) + " cannot be written: " + stream.file.LastError());
    }
    return writer;
}

// After Close `file_` is null and nothing is left to do. Otherwise the held frames are still
// written, and a Failure is caught because an exception must not leave a destructor.
AudioWriter::~AudioWriter() {
    if (file_ == nullptr) return;
    try {
        WriteHeld();
    } catch (const Failure&) {
    }
    sf_close(File(file_));
}

// Fills `held_` piece by piece and writes it out each time it is full. With room for 65536 frames
// and 65000 held, 1000 new ones are split: 536 complete the chunk, WriteHeld empties it, and 464
// start the next.
void AudioWriter::Write(const float* interleaved, size_t frames) {
    while (frames > 0) {
        const uint64_t given = given_.load(std::memory_order_relaxed);
        const size_t held = static_cast<size_t>(given - written_.load(std::memory_order_relaxed));
        const size_t n = std::min(frames, chunk_frames_ - held);
        std::copy_n(interleaved, n * channels_, held_.data() + held * channels_);
        // Done on the copy just made, with `given` as the file's frame number of its first frame.
        if (raw_) NotePeaks(held_.data() + held * channels_, n, given);
        // The samples must be in `held_` before `given_` counts them: a signal between the two
        // steps then finds only whole frames counted. The fences keep the compiler from moving the
        // copy past the store, or the next round's work ahead of it.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        given_.store(given + n, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        interleaved += n * channels_;
        frames -= n;
        if (held + n == chunk_frames_) WriteHeld();
    }
}

// Hands all held frames to libsndfile in one call. On failure `written_` stays as it was, so the
// frames still count as held.
void AudioWriter::WriteHeld() {
    const uint64_t given = given_.load(std::memory_order_relaxed);
    const uint64_t held = given - written_.load(std::memory_order_relaxed);
    if (held == 0) return;
    bool put = false;
    if (raw_) {
        const sf_count_t bytes = static_cast<sf_count_t>(held * frame_bytes_);
        put = sf_write_raw(File(file_), held_.data(), bytes) == bytes;
    } else {
        put = sf_writef_float(File(file_), held_.data(), static_cast<sf_count_t>(held)) == static_cast<sf_count_t>(held);
    }
    if (!put)
        throw Failure(kExitOutput, "--out: " + Quoted(path_) + " cannot be written: " +
                                       (stream_->error.empty() ? SndText(sf_strerror(File(file_))) : stream_->error));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Stored only after the write. A signal in between makes SaveAtEnd write the same frames again
    // at the same offset, which changes nothing. Stored earlier, it could lose frames that had not
    // reached the file. From here on the next Write may reuse `held_` from its start.
    written_.store(given, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// A second call does nothing. If WriteHeld throws, `file_` is still set and the destructor closes
// it.
void AudioWriter::Close() {
    if (file_ == nullptr) return;
    WriteHeld();
    const int error = sf_close(File(file_));
    // Cleared before any error is thrown: the handle is gone whatever sf_close answered, and the
    // destructor must not close it again.
    file_ = nullptr;
    if (!stream_->error.empty())
        throw Failure(kExitOutput, "--out: " + Quoted(path_) + " cannot be closed: " + stream_->error);
    if (error != 0)
        throw Failure(kExitOutput, "--out: " + Quoted(path_) + " cannot be closed: " + SndText(sf_error_number(error)));
    // Comes after sf_close, so that no header libsndfile writes while closing can replace these
    // figures. The OsFile in `stream_` is still there to write through.
    if (!WritePeaks())
        throw Failure(kExitOutput, "--out: " + Quoted(path_) + " cannot be closed: " + stream_->file.LastError());
}

// Finds the block's largest magnitude first and looks for its frame only if it beats the channel's
// peak so far, which keeps the search rare. An equal value does not count, so the earliest frame
// stays. The search needs no bound: `largest` is above 0 then, and so is the magnitude of a sample
// in this very block.
void AudioWriter::NotePeaks(const float* interleaved, size_t frames, uint64_t first_frame) {
    for (size_t c = 0; c < channels_; ++c) {
        const float largest = LargestMagnitude(interleaved + c, frames, channels_);
        if (!(largest > peaks_[c])) continue;
        size_t k = 0;
        while (std::fabs(interleaved[k * channels_ + c]) != largest) ++k;
        peaks_[c] = largest;
        peak_frames_[c] = first_frame + k;
    }
}

// Answers true when there is nothing to write; false means that the write itself failed.
bool AudioWriter::WritePeaks() {
    if (!raw_ || peak_at_ == 0 || !stream_->file.regular()) return true;
    std::vector<unsigned char> bytes(8 * channels_);
    for (size_t c = 0; c < channels_; ++c) {
        uint32_t value;
        std::memcpy(&value, &peaks_[c], sizeof value);
        const uint32_t frame = static_cast<uint32_t>(peak_frames_[c]);
        for (size_t i = 0; i < 4; ++i) {
            // Shifts put the low byte first, 8 bytes a channel: value, then frame. A peak of 0.5
            // (0x3F000000) at frame 300 (0x12C) becomes 00 00 00 3F 2C 01 00 00.
            bytes[8 * c + i] = static_cast<unsigned char>(value >> (8 * i));
            bytes[8 * c + 4 + i] = static_cast<unsigned char>(frame >> (8 * i));
        }
    }
    return stream_->file.WriteAt(bytes.data(), bytes.size(), peak_at_);
}

// Leaves both counts as they are, which is why a repeated call writes the same bytes to the same
// places. If the samples cannot be written it returns before the sizes, so the header is not made
// to claim frames that did not get there.
void AudioWriter::SaveAtEnd() noexcept {
    if (file_ == nullptr) return;
    const uint64_t given = given_.load(std::memory_order_acquire);
    const uint64_t written = written_.load(std::memory_order_acquire);
    if (given > written &&
        !stream_->file.WriteAt(held_.data(), static_cast<size_t>(given - written) * frame_bytes_,
                               data_offset_ + written * frame_bytes_))
        return;
    // `given`, not `written`: the held frames are in the file by now.
    if (riff_size_at_ != 0) WriteSizes(given);
}

bool AudioWriter::WriteSizes(uint64_t frames) noexcept {
    // Caps the data size at what the 32-bit fields can say, so a longer file states the largest
    // size instead of a wrapped one.
    const uint64_t data = std::min(frames * frame_bytes_, largest_data_);
    // Pairs of a field's offset and its value, where offset 0 marks a field the header lacks. With
    // samples at offset 80, 1000 stereo frames give data 8000, RIFF 72 + 8000 = 8072 and fact
    // 1000.
    const uint64_t sizes[][2] = {
        {riff_size_at_, data_offset_ - 8 + data},
        {data_size_at_, data},
        {fact_frames_at_, data / frame_bytes_},
    };
    for (const auto& s : sizes) {
        if (s[0] == 0) continue;
        // Built on the stack, as SaveAtEnd comes through here and may not allocate.
        const unsigned char bytes[4] = {static_cast<unsigned char>(s[1]), static_cast<unsigned char>(s[1] >> 8),
                                        static_cast<unsigned char>(s[1] >> 16), static_cast<unsigned char>(s[1] >> 24)};
        if (!stream_->file.WriteAt(bytes, sizeof bytes, s[0])) return false;
    }
    return true;
}

}  // namespace toolkit
