#include "tools/semtool/trace.h"

#include <cerrno>
#include <cstring>

#include "tools/semtool/failure.h"
#include "tools/semtool/json_writer.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace semtool {

void AppendTraceLine(const sehost::Call& call, std::string& out) {
    JsonWriter json(out, JsonWriter::Layout::Compact);
    json.BeginObject();
    json.Key("phase").String(call.returned ? "return" : "call");
    json.Key("seq").Uint(call.seq);
    json.Key("direction").String(sehost::DirectionName(call.direction));
    json.Key("half").String(sehost::HalfName(call.half));
    json.Key("entry").String(sehost::EntryName(call.entry));
    json.Key("opcode").Int(call.opcode);
    json.Key("name").String(sehost::OpcodeName(call));
    json.Key("index").Int(call.index);
    json.Key("value").Int(call.value);
    json.Key("ptr").Int(call.ptr);
    json.Key("fvalue").Float(call.fvalue);
    json.Key("answer");
    if (call.returned) json.Int(call.answer);
    else json.Null();
    if (call.breach) json.Key("breach").String(sehost::BreachKindName(call.breach_kind));
    json.EndObject();
}

namespace {

// A trace file's name in a message is cut after this many bytes.
constexpr size_t kTraceNameLimit = 1024;

FILE* OpenForWriting(const std::string& name) {
#if defined(_WIN32)
    // The length -1 makes the count include the terminating zero, so `wide` holds that zero as
    // well and _wfopen stops there.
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
        throw Failure(kExitOutput, "cannot open the trace file " + QuotedCut(destination, kTraceNameLimit) + ": " +
                                       std::strerror(errno));
    return std::unique_ptr<TraceSink>(new TraceSink(file, true, QuotedCut(destination, kTraceNameLimit)));
}

TraceSink::~TraceSink() {
    if (owned_) std::fclose(file_);
}

void TraceSink::Write(const sehost::Call& call) noexcept {
    if (error_ != 0) return;
    try {
        line_.clear();
        AppendTraceLine(call, line_);
    } catch (...) {
        error_ = ENOMEM;
        return;
    }
    errno = 0;
    if (std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size() || std::fflush(file_) != 0)
        error_ = errno != 0 ? errno : -1;
}

void TraceSink::CheckWritten() const {
    if (error_ == 0) return;
    throw Failure(kExitOutput, "cannot write the trace to " + destination_ + ": " +
                                   (error_ > 0 ? std::strerror(error_) : "write error"));
}

}  // namespace semtool
