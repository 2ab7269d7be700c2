#include "tools/toolkit/trace.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/hex.h"
#include "se_sdk2/se_float_bits.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/json_writer.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace toolkit {

namespace {

// UTF-16 units as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(const char16_t* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void WriteHanded(const standin::Call& call, JsonWriter& json) {
    switch (call.handed) {
        case standin::Handed::Nothing: return;
        case standin::Handed::Cell:
            json.Key("read").BeginObject(true);
            json.Key("bits").String(standin::HexUpper(call.handed_cell));
            json.Key("int").Int(static_cast<int32_t>(call.handed_cell));
            json.Key("float").Float(se::FloatFromBits(call.handed_cell));
            json.EndObject();
            return;
        case standin::Handed::Text:
            json.Key("read").String(call.handed_text != nullptr ? static_cast<const char*>(call.handed_text) : "");
            return;
        case standin::Handed::WideText:
            json.Key("read").String(call.handed_text != nullptr
                                        ? Utf8(static_cast<const char16_t*>(call.handed_text), call.handed_length)
                                        : std::string());
            return;
    }
}

}  // namespace

void AppendTraceLine(const standin::Call& call, TraceAddresses& addresses, std::string& out) {
    addresses.See(call);
    JsonWriter json(out, JsonWriter::Layout::Compact);
    json.BeginObject();
    json.Key("phase").String(call.returned ? "return" : "call");
    json.Key("seq").Uint(call.seq);
    json.Key("direction").String(standin::DirectionName(call.direction));
    json.Key("half").String(standin::HalfName(call.half));
    json.Key("entry").String(standin::EntryName(call.entry));
    json.Key("opcode").Int(call.opcode);
    json.Key("name").String(standin::OpcodeName(call));
    json.Key("index").Int(call.index);
    json.Key("value").Int(call.value);
    json.Key("ptr");
    if (call.ptr != 0 && TraceAddresses::PtrIsAddress(call)) json.String(addresses.Text(call.ptr));
    else json.Int(call.ptr);
    json.Key("fvalue").Float(call.fvalue);
    json.Key("answer");
    if (!call.returned) json.Null();
    else if (call.answer != 0 && TraceAddresses::AnswerIsAddress(call)) json.String(addresses.Text(call.answer));
    else json.Int(call.answer);
    if (call.returned) WriteHanded(call, json);
    if (call.breach) json.Key("breach").String(standin::BreachKindName(call.breach_kind));
    json.EndObject();
}

namespace {

// A trace file's name in a message is cut after this many bytes.
constexpr size_t kTraceNameLimit = 1024;

FILE* OpenForWriting(const std::string& name) {
#if defined(_WIN32)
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

std::unique_ptr<TraceSink> TraceSink::Open(const std::string& destination, TraceAddressForm addresses) {
    if (destination.empty()) return std::unique_ptr<TraceSink>(new TraceSink(stderr, false, "stderr", addresses));
    FILE* file = OpenForWriting(destination);
    if (file == nullptr)
        throw Failure(kExitOutput, "cannot open the trace file " + QuotedCut(destination, kTraceNameLimit) + ": " +
                                       std::strerror(errno));
    return std::unique_ptr<TraceSink>(new TraceSink(file, true, QuotedCut(destination, kTraceNameLimit), addresses));
}

TraceSink::~TraceSink() {
    if (owned_) std::fclose(file_);
}

void TraceSink::Write(const standin::Call& call) noexcept {
    if (error_ != 0) return;
    try {
        line_.clear();
        AppendTraceLine(call, addresses_, line_);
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

}  // namespace toolkit
