#include "tools/trace.h"

#include <cerrno>
#include <cstring>

#include "tools/failure.h"

namespace semhost {

std::string TraceLine(const sehost::Call& call) {
    // CallToJson gives {"seq":...}; the phase goes first.
    const std::string body = sehost::CallToJson(call);
    return std::string("{\"phase\":\"") + (call.returned ? "return" : "call") + "\"," + body.substr(1);
}

std::unique_ptr<TraceSink> TraceSink::Open(const std::string& destination) {
    if (destination.empty()) return std::unique_ptr<TraceSink>(new TraceSink(stderr, false));
    FILE* file = std::fopen(destination.c_str(), "wb");
    if (file == nullptr)
        throw UsageError("cannot open the trace file " + Quoted(destination) + ": " + std::strerror(errno));
    return std::unique_ptr<TraceSink>(new TraceSink(file, true));
}

TraceSink::~TraceSink() {
    if (owned_) std::fclose(file_);
}

void TraceSink::Write(const sehost::Call& call) {
    line_ = TraceLine(call);
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), file_);
    std::fflush(file_);
}

}  // namespace semhost
