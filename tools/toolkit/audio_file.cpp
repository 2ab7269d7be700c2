#include "tools/toolkit/audio_file.h"

#include <algorithm>
#include <vector>

#include "support/text/utf16.h"
#include "tools/toolkit/failure.h"

#if defined(_WIN32)
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

namespace toolkit {


namespace {

// libsndfile's message as one line: on win32 the system's text ends in a
// line break.
std::string SndText(const char* text) {
    std::string line = text != nullptr ? text : "";
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
    return line;
}

// The file, or null with the reason in *why; *not_read (when given) then
// tells a file that libsndfile opened and did not read from one it could not
// open (a missing file, a name that is not UTF-8).
SNDFILE* OpenSndFile(const std::string& path, int mode, SF_INFO* info, std::string* why, bool* not_read = nullptr) {
    if (not_read != nullptr) *not_read = false;
#if defined(_WIN32)
    // File names are UTF-8 here; Windows takes them as UTF-16.
    std::wstring wide;
    if (!setext::Utf8ToWide(path, &wide, why)) {
        *why = "the name is not valid UTF-8: " + *why;
        return nullptr;
    }
    SNDFILE* file = sf_wchar_open(wide.c_str(), mode, info);
#else
    SNDFILE* file = sf_open(path.c_str(), mode, info);
#endif
    if (file == nullptr) {
        *why = SndText(sf_strerror(nullptr));
        if (not_read != nullptr) *not_read = sf_error(nullptr) != SF_ERR_SYSTEM;
    }
    return file;
}

SNDFILE* File(void* file) { return static_cast<SNDFILE*>(file); }

// The formats whose codecs libsndfile takes from other libraries, which a
// build of it may leave out (the win32 leg's does).
struct CodecFormat {
    int format;
    const char* name;
};
constexpr CodecFormat kCodecFormats[] = {{SF_FORMAT_FLAC, "FLAC"}, {SF_FORMAT_OGG, "Ogg"}, {SF_FORMAT_MPEG, "MPEG"}};

}  // namespace

std::string ReadableFormats() {
    // Each major format this libsndfile has, by the first word of its name
    // ("WAV (Microsoft)"), once; RAW is left out: a file without a header
    // cannot be read as --in.
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    std::vector<std::string> names;
    bool has[sizeof kCodecFormats / sizeof kCodecFormats[0]] = {};
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || info.name == nullptr) continue;
        for (size_t c = 0; c < sizeof kCodecFormats / sizeof kCodecFormats[0]; ++c)
            if ((info.format & SF_FORMAT_TYPEMASK) == kCodecFormats[c].format) has[c] = true;
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) continue;
        std::string name = info.name;
        name = name.substr(0, name.find(' '));
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::string text = "this build of sem-host reads ";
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

std::unique_ptr<AudioReader> AudioReader::Open(const std::string& path) {
    SF_INFO info{};
    std::string why;
    bool not_read = false;
    SNDFILE* file = OpenSndFile(path, SFM_READ, &info, &why, &not_read);
    if (file == nullptr)
        throw UsageError("--in: " + Quoted(path) + " cannot be read as an audio file: " + why +
                         (not_read ? " (" + ReadableFormats() + ")" : ""));
    std::unique_ptr<AudioReader> reader(new AudioReader());
    reader->file_ = file;
    reader->path_ = path;
    reader->rate_ = info.samplerate;
    reader->channels_ = info.channels;
    reader->frames_ = static_cast<int64_t>(info.frames);
    if (info.channels < 1 || info.samplerate < 1)
        throw UsageError("--in: " + Quoted(path) + " has " + std::to_string(info.channels) + " channels at " +
                         std::to_string(info.samplerate) + " Hz");
    return reader;
}

AudioReader::~AudioReader() {
    if (file_ != nullptr) sf_close(File(file_));
}

size_t AudioReader::Read(float* interleaved, size_t frames) {
    const sf_count_t got = sf_readf_float(File(file_), interleaved, static_cast<sf_count_t>(frames));
    if (got < 0 || (got == 0 && sf_error(File(file_)) != SF_ERR_NO_ERROR))
        throw UsageError("--in: " + Quoted(path_) + " cannot be read: " + SndText(sf_strerror(File(file_))));
    return static_cast<size_t>(got);
}

std::unique_ptr<AudioWriter> AudioWriter::Create(const std::string& path, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::string why;
    SNDFILE* file = OpenSndFile(path, SFM_WRITE, &info, &why);
    if (file == nullptr) throw Failure(kExitOutput, "--out: " + Quoted(path) + " cannot be written: " + why);
    // The header follows every write: the file is whole whenever the tool ends.
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    std::unique_ptr<AudioWriter> writer(new AudioWriter());
    writer->file_ = file;
    writer->path_ = path;
    writer->channels_ = channels;
    return writer;
}

AudioWriter::~AudioWriter() {
    if (file_ != nullptr) sf_close(File(file_));
}

void AudioWriter::Write(const float* interleaved, size_t frames) {
    const sf_count_t put = sf_writef_float(File(file_), interleaved, static_cast<sf_count_t>(frames));
    if (put != static_cast<sf_count_t>(frames))
        throw Failure(kExitOutput, "--out: " + Quoted(path_) + " cannot be written: " + SndText(sf_strerror(File(file_))));
}

void AudioWriter::Close() {
    if (file_ == nullptr) return;
    const int error = sf_close(File(file_));
    file_ = nullptr;
    if (error != 0) throw Failure(kExitOutput, "--out: " + Quoted(path_) + " cannot be closed: " + SndText(sf_error_number(error)));
}

}  // namespace toolkit
