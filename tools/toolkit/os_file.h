// A file as the system gives it, for the audio files of sem-host process
// (audio_file.h): opened by a UTF-8 name on every leg, read and written at
// offsets the caller keeps (no file position, no seek), and told by its
// identity. Linux: a descriptor, pread and pwrite; win32: a HANDLE, ReadFile
// and WriteFile at an offset.
#ifndef TOOLS_TOOLKIT_OS_FILE_H
#define TOOLS_TOOLKIT_OS_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace toolkit {

// What tells one file from another: the same for two names of one file (a
// hard link, a symbolic link), different for two files. Linux: the device
// and inode; win32: the volume serial number and the file index.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    bool operator==(const FileIdentity& o) const { return volume == o.volume && file == o.file; }
};

// The identity of the file `path` names; false when there is none (no such
// file, or it cannot be asked).
bool IdentityOf(const std::string& path, FileIdentity* identity);

class OsFile {
public:
    OsFile() = default;
    ~OsFile();
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;

    // Opens an existing regular file for reading, without waiting (a FIFO
    // with no writer is refused at once, as a device or a directory is).
    // False with the reason in *why: "it is not a regular file", "it is a
    // directory", the system's text.
    bool OpenForReading(const std::string& path, std::string* why);
    // Creates or empties `path` for writing. A regular file is written at the
    // offsets given; a character device (/dev/null, NUL) is written in order,
    // the offsets ignored. Anything else (a pipe, a directory) is refused
    // with the reason in *why.
    bool Create(const std::string& path, std::string* why);

    // A regular file (not a device): what was written can be written over.
    bool regular() const { return regular_; }
    const FileIdentity& identity() const { return identity_; }
    // The size of a file opened for reading, as it was opened.
    uint64_t size() const { return size_; }

    // Up to `bytes` bytes from `offset`; answers how many (0 at the end), -1
    // on an error (the reason then in LastError()).
    int64_t ReadAt(void* data, size_t bytes, uint64_t offset);
    // All of `bytes` at `offset` (in order for a device); false on an error.
    // Safe in a signal handler: system calls only, nothing allocated.
    bool WriteAt(const void* data, size_t bytes, uint64_t offset) noexcept;
    // The system's text of the last failed read or write.
    std::string LastError() const;

private:
    void Close() noexcept;
#if defined(_WIN32)
    void* handle_ = nullptr;  // HANDLE; null when none
    unsigned long error_ = 0;
#else
    int fd_ = -1;
    int error_ = 0;
#endif
    bool regular_ = false;
    FileIdentity identity_;
    uint64_t size_ = 0;
};

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_OS_FILE_H
