// The files of os_file.h on Linux: a descriptor, pread64 and pwrite64 (large
// files on the 32-bit leg too).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tools/toolkit/os_file.h"

namespace toolkit {

namespace {

// Device and inode are taken together because an inode number is unique only within its own
// device.
FileIdentity IdentityOfStat(const struct stat& st) {
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

bool IdentityOf(const std::string& path, FileIdentity* identity) {
    struct stat st {};
    // stat follows symbolic links, so a link and its target give the same identity. On failure
    // *identity is left as the caller had it.
    if (stat(path.c_str(), &st) != 0) return false;
    *identity = IdentityOfStat(st);
    return true;
}

OsFile::~OsFile() { Close(); }

void OsFile::Close() noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool OsFile::OpenForReading(const std::string& path, std::string* why) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // From here a refused open leaves fd_ at -1, which Close takes as nothing to close.
    if (fd_ < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The kind is asked of the open descriptor and not of the path again, so the answer holds for
    // the file that was opened even if the name has since moved to another.
    if (fstat(fd_, &st) != 0) {
        *why = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        *why = "it is a directory";
    } else if (!S_ISREG(st.st_mode)) {
        *why = "it is not a regular file";
    } else {
        regular_ = true;
        identity_ = IdentityOfStat(st);
        size_ = static_cast<uint64_t>(st.st_size);
        return true;
    }
    // The refusals after a successful open meet here. The descriptor is given back at once and fd_
    // returns to -1, so the destructor does not close it a second time.
    Close();
    return false;
}

bool OsFile::Create(const std::string& path, std::string* why) {
    // A FIFO is refused before it is opened: opening it would wait for a
    // reader, and a WAV file's header is written last.
    struct stat st {};
    // A failing stat is passed over: the file may simply not exist yet, and for other causes the
    // open below gives the reason.
    if (stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        *why = "it is a pipe, and a WAV file's header is written last";
        return false;
    }
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (fstat(fd_, &st) != 0) {
        *why = std::strerror(errno);
    } else if (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) {
        // WriteAt chooses by this flag between pwrite64 at an offset and plain write in order.
        regular_ = S_ISREG(st.st_mode);
        identity_ = IdentityOfStat(st);
        return true;
    } else {
        *why = "it is neither a regular file nor a character device";
    }
    Close();
    return false;
}

int64_t OsFile::ReadAt(void* data, size_t bytes, uint64_t offset) {
    for (;;) {
        const ssize_t n = pread64(fd_, data, bytes, static_cast<off64_t>(offset));
        // A short count is handed on as it is, so a caller that needs the full amount asks again
        // from offset + n.
        if (n >= 0) return n;
        if (errno != EINTR) {
            error_ = errno;
            return -1;
        }
    }
}

bool OsFile::WriteAt(const void* data, size_t bytes, uint64_t offset) noexcept {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        // A signal can interrupt the call before anything is written; the loop then repeats it
        // with p, bytes and offset unchanged.
        const ssize_t n = regular_ ? pwrite64(fd_, p, bytes, static_cast<off64_t>(offset)) : write(fd_, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so ENOSPC is recorded in its place; going
            // round again could loop without end.
            error_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        // A short write goes on where it stopped: of 100 bytes at offset 1000, if 60 are written,
        // the next round writes 40 at 1060.
        p += n;
        bytes -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

std::string OsFile::LastError() const { return std::strerror(error_); }

}  // namespace toolkit
