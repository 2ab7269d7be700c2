/*
 * Writes host calls as JSON lines to stderr or to a file. Write is noexcept: it flushes every
 * line, stores the first error and from then on writes nothing. CheckWritten turns the stored
 * error into an exception, so it has to be called once the tracing is over.
 */
#include "tools/trace.h"

#include <cerrno>
#include <cstring>

#include "tools/failure.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace semhost {

std::string TraceLine(const sehost::Call& call) {
    // CallToJson gives {"seq":...}; the phase goes first.
    const std::string body = sehost::CallToJson(call);
    // substr(1) drops the body's opening brace: {"seq":5} becomes {"phase":"call","seq":5}.
    return std::string("{\"phase\":\"") + (call.returned ? "return" : "call") + "\"," + body.substr(1);
}

namespace {

FILE* OpenForWriting(const std::string& name) {
#if defined(_WIN32)
    // With -1 as the input length, n counts the terminating NUL too.
    const int n = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
    if (n <= 0) return nullptr;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, &wide[0], n);
    return _wfopen(wide.c_str(), L"wb");
#else
    return std::fopen(name.c_str(), "wb");
#endif
}

}  // namespace

std::unique_ptr<TraceSink> TraceSink::Open(const std::string& destination) {
    if (destination.empty()) return std::unique_ptr<TraceSink>(new TraceSink(stderr, false, "stderr"));
    FILE* file = OpenForWriting(destination);
    if (file == nullptr)
        throw UsageError("cannot open the trace file " + Quoted(destination) + ": " + std::strerror(errno));
    return std::unique_ptr<TraceSink>(new TraceSink(file, true, Quoted(destination)));
}

TraceSink::~TraceSink() {
    if (owned_) std::fclose(file_);
}

void TraceSink::Write(const sehost::Call& call) noexcept {
    if (error_ != 0) return;
    try {
        line_ = TraceLine(call);
        line_ += '\n';
    } catch (...) {
        error_ = ENOMEM;
        return;
    }
    // Cleared so that an older errno is not taken for this failure. When the library sets none, -1
    // still marks the sink as failed.
    errno = 0;
    if (std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size() || std::fflush(file_) != 0)
        error_ = errno != 0 ? errno : -1;
}

void TraceSink::CheckWritten() const {
    if (error_ == 0) return;
    throw Failure(kExitOutput, "cannot write the trace to " + destination_ + ": " +
                                   (error_ > 0 ? std::strerror(error_) : "write error"));
}

}  // namespace semhost
